/*
 * Turns spans and log events into Langfuse events on a single worker thread. The layer's callbacks
 * copy their data into JSON on the logging thread, and the exporter posts a handler for each to
 * its io_context. Opening a span stores an observation id under the span's id, later records look
 * it up, and closing removes it. The sending loop is a coroutine on the same io_context, so
 * handlers still run while an upload waits for the network, and the trace id, span map and batch
 * need no lock.
 */
#include "tovan/langfuse/observation_layer.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"
#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/langfuse/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::langfuse {

namespace asio = boost::asio;

namespace {

std::string now_text() { return format_rfc3339(std::chrono::system_clock::now()); }

// Writes a float so that it still reads as one: 2.0 is formatted as "2" and gets ".0" appended,
// while 1e20 comes out as "1e+20" and loses its plus sign. The letter n in the search set leaves
// nan and inf as they are.
std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) {
    const double m = std::fabs(v);
    if (v == 0 || (m >= 1e-4 && m < 1e16)) s += ".0";
  }
  if (auto plus = s.find("e+"); plus != std::string::npos) s.erase(plus + 1, 1);
  return s;
}

}  // namespace

void record_field(Json& object, std::string_view name, const log::Value& value) {
  Json v = std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        // A double is stored as text through `float_text`, whereas integers and booleans reach the
        // last branch and keep their JSON type.
        if constexpr (std::is_same_v<T, log::Empty>) return Json();
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, double>) return float_text(x);
        else if constexpr (std::is_same_v<T, log::Debug>) return x.text;
        else return x;
      },
      value);
  // An empty value is skipped altogether, so it neither adds a null member nor wipes out an
  // earlier value of that name.
  if (v.is_null()) return;
  object[std::string(name)] = std::move(v);
}

std::string to_langfuse_level(log::Level level) {
  switch (level) {
    case log::Level::trace:
    case log::Level::debug: return "DEBUG";
    case log::Level::info: return "DEFAULT";
    case log::Level::warn: return "WARNING";
    case log::Level::error: return "ERROR";
  }
  return "DEFAULT";
}

// ---- exporter ----

struct Exporter::Impl {
  // Outlives the io_context, whose queued work refers to it.
  std::shared_ptr<LangfuseBatchManager> batch;
  asio::io_context io;
  // Keeps `run()` from returning while no handler is queued; without it the thread could end
  // before the first span arrives.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Unset until the first event needs a trace, then kept for the exporter's lifetime.
  std::optional<std::string> trace_id;
  // Log span id to Langfuse observation id, for spans that are open.
  std::map<std::uint64_t, std::string> spans;
  std::thread thread;
};

Exporter::Exporter(std::shared_ptr<LangfuseBatchManager> batch) : impl_(std::make_unique<Impl>()) {
  impl_->batch = std::move(batch);
  // Started last, once the batch is in place. The thread gets the address of the heap object, not
  // of the exporter.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Queued work holds a plain pointer: the last owner is never a handler on the exporter's
// own thread, so this always runs elsewhere and can join. Unsent events are dropped.
Exporter::~Exporter() {
  impl_->work.reset();
  // `run()` returns once the handler in progress is done, leaving the queued ones unrun. The join
  // has to follow before `impl_` is destroyed, because the thread is running inside it.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Each call starts a loop of its own, so one call per exporter is enough.
void Exporter::start_sending(std::chrono::milliseconds period) {
  auto* impl = impl_.get();
  asio::co_spawn(
      impl->io,
      [impl, period]() -> async::Task<void> {
        asio::steady_timer timer(impl->io);
        // The first upload comes one period after the start. The loop awaits each upload before
        // pausing again: with a 5-second period, one that runs into the 10-second request timeout
        // puts the next start 15 seconds after its own.
        for (;;) {
          // Each pause counts from the end of the previous cycle.
          timer.expires_after(period);
          co_await timer.async_wait(asio::use_awaitable);
          auto sent = co_await impl->batch->upload_batch();
          // A failure is only logged. The batch still holds its events, so the next round is the
          // retry.
          if (!sent) {
            TOVAN_LOG_ERROR(kLogTarget, "Failed to send batch to Langfuse", {"error.msg", sent.error().display_chain()},
                            {"error.type", "tovan::Error"});
          }
        }
      },
      asio::detached);
}

// Creates the exporter's single trace on first use and queues its `trace-create` at once, ahead of
// the event the caller is building. It touches the trace id and the batch, so it belongs on the
// exporter's thread.
std::string Exporter::ensure_trace() {
  if (impl_->trace_id) return *impl_->trace_id;
  impl_->trace_id = provider::random_uuid_v4();
  Json body = Json::object();
  body["id"] = *impl_->trace_id;
  body["name"] = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  body["timestamp"] = now_text();
  body["input"] = Json::object();
  body["metadata"] = Json::object();
  body["tags"] = Json::array();
  body["public"] = false;
  impl_->batch->add_event("trace-create", std::move(body));
  return *impl_->trace_id;
}

void Exporter::open_observation(std::uint64_t span, std::optional<std::uint64_t> parent, std::string id,
                                std::string name, std::string start_time, std::string level, Json metadata) {
  asio::post(impl_->io, [self = this, span, parent, id = std::move(id), name = std::move(name),
                         start_time = std::move(start_time), level = std::move(level),
                         metadata = std::move(metadata)]() mutable {
    auto& impl = *self->impl_;
    // Copied here because the id is moved into the body further down.
    impl.spans[span] = id;
    Json parent_id;
    // A parent that is not in the map leaves the value null, which makes this a top-level
    // observation.
    if (parent) {
      if (auto it = impl.spans.find(*parent); it != impl.spans.end()) parent_id = it->second;
    }
    const std::string trace = self->ensure_trace();
    Json body = Json::object();
    body["id"] = std::move(id);
    body["traceId"] = trace;
    body["type"] = "SPAN";
    body["name"] = std::move(name);
    body["startTime"] = std::move(start_time);
    body["parentObservationId"] = std::move(parent_id);
    body["metadata"] = std::move(metadata);
    body["level"] = std::move(level);
    impl.batch->add_event("observation-create", std::move(body));
  });
}

void Exporter::apply_fields(std::uint64_t span, Json fields) {
  asio::post(impl_->io, [self = this, span, fields = std::move(fields)]() mutable {
    auto& impl = *self->impl_;
    // These two fields describe the whole trace, so they go out under the trace's id, whichever
    // span recorded them and even if that span is unknown. Erasing them afterwards keeps them out
    // of the span's metadata; if nothing else was recorded, no `span-update` follows.
    if (fields.contains("trace_input") || fields.contains("trace_output")) {
      Json update = Json::object();
      update["id"] = self->ensure_trace();
      if (fields.contains("trace_input")) update["input"] = fields["trace_input"];
      if (fields.contains("trace_output")) update["output"] = fields["trace_output"];
      impl.batch->add_event("trace-create", std::move(update));
      fields.erase("trace_input");
      fields.erase("trace_output");
    }
    if (fields.empty()) return;
    auto it = impl.spans.find(span);
    if (it == impl.spans.end()) return;
    Json body = Json::object();
    body["id"] = it->second;
    body["traceId"] = self->ensure_trace();
    body["type"] = "SPAN";
    Json metadata = Json::object();
    // Tracks whether metadata was filled, so that an update with only `output` has no empty
    // metadata member.
    bool has_metadata = false;
    if (fields.contains("input")) body["input"] = fields["input"];
    if (fields.contains("output")) body["output"] = fields["output"];
    if (fields.contains("model_config")) {
      metadata["model_config"] = fields["model_config"];
      has_metadata = true;
    }
    // Fields without a place of their own in the observation become metadata under their own
    // names.
    for (auto& [key, value] : fields.items()) {
      if (key == "input" || key == "output" || key == "model_config") continue;
      metadata[key] = value;
      has_metadata = true;
    }
    if (has_metadata) body["metadata"] = std::move(metadata);
    impl.batch->add_event("span-update", std::move(body));
  });
}

void Exporter::close_observation(std::uint64_t span) {
  asio::post(impl_->io, [self = this, span] {
    auto& impl = *self->impl_;
    auto it = impl.spans.find(span);
    if (it == impl.spans.end()) return;
    Json body = Json::object();
    // The id is moved out before the erase, which invalidates the iterator.
    body["id"] = std::move(it->second);
    impl.spans.erase(it);
    body["type"] = "SPAN";
    body["traceId"] = self->ensure_trace();
    body["endTime"] = now_text();
    impl.batch->add_event("observation-update", std::move(body));
  });
}

void Exporter::run_and_wait(std::function<void(LangfuseBatchManager&)> f) {
  std::promise<void> done;
  // Capturing by reference works because the caller stays blocked until the handler has finished.
  // Calling this from the exporter's own thread would deadlock, as the handler could not start.
  asio::post(impl_->io, [&] {
    f(*impl_->batch);
    done.set_value();
  });
  done.get_future().wait();
}

// ---- layer ----

ObservationLayer::ObservationLayer(std::shared_ptr<Exporter> exporter) : exporter_(std::move(exporter)) {}

bool ObservationLayer::interested(const log::Metadata& metadata) const {
  // The two colons matter: "tovan_cli::x" shares the first letters but is not taken.
  return metadata.target.starts_with("tovan::");
}

// Fields present at creation all become metadata, so an `input` given here is not lifted to the
// observation's own input as `apply_fields` does for later records. The start time is read on the
// logging thread, so waiting in the queue does not shift it.
void ObservationLayer::on_new_span(const log::SpanRecord& span, const log::Scope& parents) {
  std::optional<std::uint64_t> parent;
  if (const auto* p = parents.innermost()) parent = p->id();
  Json metadata = Json::object();
  span.visit_recorded([&](const std::string& name, const log::Value& value) { record_field(metadata, name, value); });
  exporter_->open_observation(span.id(), parent, provider::random_uuid_v4(), span.name(), now_text(),
                              to_langfuse_level(span.level()), std::move(metadata));
}

void ObservationLayer::on_record(const log::SpanRecord& span, std::span<const log::Field> values) {
  Json fields = Json::object();
  for (const auto& f : values) record_field(fields, f.name, f.value);
  // Nothing is queued when all recorded values were empty.
  if (fields.empty()) return;
  exporter_->apply_fields(span.id(), std::move(fields));
}

// A log event becomes an update of its innermost span, with the text under `message`; outside a
// span it is dropped. An event field that is itself named `message` replaces the text.
void ObservationLayer::on_event(const log::Event& event, const log::Scope& scope) {
  const auto* span = scope.innermost();
  if (span == nullptr) return;
  Json fields = Json::object();
  fields["message"] = std::string(event.message);
  for (const auto& f : event.fields) record_field(fields, f.name, f.value);
  exporter_->apply_fields(span->id(), std::move(fields));
}

void ObservationLayer::on_close(const log::SpanRecord& span) { exporter_->close_observation(span.id()); }

// The layer holds the only reference to the exporter, so releasing the layer ends the sending. The
// error returned here can only come from creating the HTTP client; a bad base URL shows up later,
// as a failed upload in the log.
Result<std::shared_ptr<log::Layer>> make_langfuse_layer(const std::string& public_key, const std::string& secret_key,
                                                        const std::string& base_url) {
  TOVAN_TRY(auto batch, LangfuseBatchManager::create(public_key, secret_key, base_url));
  auto exporter = std::make_shared<Exporter>(std::move(batch));
  exporter->start_sending();
  return std::shared_ptr<log::Layer>(std::make_shared<ObservationLayer>(std::move(exporter)));
}

}  // namespace tovan::langfuse
