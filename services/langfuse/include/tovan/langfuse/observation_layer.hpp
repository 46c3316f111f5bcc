#pragma once
// The log layer that turns the agent library's spans and events into Langfuse trace and
// observation events. Callbacks only copy what they need and queue the work on the
// exporter's own thread, where it runs in callback order: a span's records and close
// always follow its creation, so no tracker entry is left behind.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tovan/base/json.hpp"

#include "tovan/langfuse/batch_manager.hpp"
#include "tovan/log/layer.hpp"

namespace tovan::langfuse {

class Exporter;

class ObservationLayer : public log::Layer {
public:
  explicit ObservationLayer(std::shared_ptr<Exporter> exporter);

  [[nodiscard]] bool interested(const log::Metadata& metadata) const override;
  void on_new_span(const log::SpanRecord& span, const log::Scope& parents) override;
  void on_record(const log::SpanRecord& span, std::span<const log::Field> values) override;
  void on_event(const log::Event& event, const log::Scope& scope) override;
  void on_close(const log::SpanRecord& span) override;

private:
  std::shared_ptr<Exporter> exporter_;
};

// Field values as Langfuse metadata: numbers and booleans keep their kind, everything
// else is a string; a name recorded twice keeps its place and takes the last value.
void record_field(Json& object, std::string_view name, const log::Value& value);
[[nodiscard]] std::string to_langfuse_level(log::Level level);

// The batch manager on a thread of its own, with the trace and span tracking of the
// layer and the 5-second sending cycle. Everything touching the batch runs on that thread.
class Exporter {
public:
  // Starts the thread; the sending cycle starts when `start_sending` is called.
  explicit Exporter(std::shared_ptr<LangfuseBatchManager> batch);
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  void start_sending(std::chrono::milliseconds period = std::chrono::seconds(5));

  // Queued work, run in order on the exporter's thread.
  void open_observation(std::uint64_t span, std::optional<std::uint64_t> parent, std::string id, std::string name,
                        std::string start_time, std::string level, Json metadata);
  void apply_fields(std::uint64_t span, Json fields);
  void close_observation(std::uint64_t span);

  // Runs `f` on the exporter's thread after everything queued before it, and waits.
  void run_and_wait(std::function<void(LangfuseBatchManager&)> f);

private:
  struct Impl;
  std::string ensure_trace();
  std::unique_ptr<Impl> impl_;
};

// The layer with its exporter, sending every 5 seconds: what the log set-up installs.
Result<std::shared_ptr<log::Layer>> make_langfuse_layer(const std::string& public_key, const std::string& secret_key,
                                                        const std::string& base_url);

}  // namespace tovan::langfuse
