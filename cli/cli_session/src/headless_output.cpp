/*
 * Turns headless events and finished conversations into JSON text. An event is encoded as one
 * object whose "type" key tells the kinds apart, then passed to a sink together with its newline
 * in a single call. The other form is one indented document holding all messages plus a metadata
 * object. The "complete" event and that metadata share put_totals, so token and cost keys follow
 * the same rules in both.
 */
#include "tovan/cli_session/headless_output.hpp"

#include <cmath>
#include <ostream>

#include "tovan/conversation/message_encoding.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/output/console.hpp"

namespace tovan::cli_session {

using conversation::FloatForm;
using conversation::Json;

namespace {

// JSON has no NaN or infinity, so those become null: 0.5 stays 0.5, an infinite value is written
// as null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <class T>
Json optional_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The totals after "total_tokens", which is always written.
void put_totals(Json& obj, const UsageTotals& t) {
  obj["total_tokens"] = optional_or_null(t.total_tokens);
  // An unset count leaves its key out, whereas total_tokens turns into null. With only
  // input_tokens = 12 set, the keys are "total_tokens": null and "input_tokens": 12.
  auto put = [&](const char* key, const std::optional<std::int32_t>& v) {
    if (v) {
      obj[key] = *v;
    }
  };
  put("input_tokens", t.input_tokens);
  put("output_tokens", t.output_tokens);
  put("cache_read_input_tokens", t.cache_read_input_tokens);
  put("cache_write_input_tokens", t.cache_write_input_tokens);
  if (t.cost_usd) {
    obj["cost_usd"] = number_or_null(*t.cost_usd);
  }
}

}  // namespace

std::string encode_headless_event(const HeadlessEvent& event) {
  Json obj = Json::object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MessageEvent>) {
          obj["type"] = "message";
          obj["message"] = conversation::encode_message(e.message, FloatForm::Shortest);
        } else if constexpr (std::is_same_v<T, NotificationEvent>) {
          obj["type"] = "notification";
          obj["extension_id"] = e.extension_id;
          if (const auto* log = std::get_if<HeadlessLog>(&e.payload)) {
            obj["log"] = Json{{"message", log->message}};
          } else {
            // Whatever is not a log has to be progress: std::get throws std::bad_variant_access
            // for another alternative.
            const auto& p = std::get<HeadlessProgress>(e.payload);
            Json progress = Json::object();
            progress["progress"] = number_or_null(p.progress);
            progress["total"] = p.total ? number_or_null(*p.total) : Json(nullptr);
            progress["message"] = optional_or_null(p.message);
            obj["progress"] = std::move(progress);
          }
        } else if constexpr (std::is_same_v<T, ErrorEvent>) {
          obj["type"] = "error";
          obj["error"] = e.error;
        } else {
          // Event types not named above land here, so each must have a totals member or the
          // visitor does not compile.
          obj["type"] = "complete";
          put_totals(obj, e.totals);
        }
      },
      event);
  return json::write(obj);
}

OutputSink stdout_sink() {
  return [](std::string_view line) {
    // The console is looked up per call, not when the sink is made. The flush lets a reader on a
    // pipe see each event at once.
    std::ostream& out = *output::console().out;
    out << line;
    out.flush();
  };
}

void write_headless_event(const HeadlessEvent& event, const OutputSink& sink) {
  std::string line = encode_headless_event(event);
  line += '\n';
  sink(line);
}

std::string encode_headless_json_output(const std::vector<Message>& messages, const UsageTotals& totals,
                                        bool completed) {
  Json doc = Json::object();
  doc["messages"] = conversation::encode_messages(messages, FloatForm::Shortest);
  Json metadata = Json::object();
  put_totals(metadata, totals);
  metadata["status"] = completed ? "completed" : "error";
  doc["metadata"] = std::move(metadata);
  std::string out = json::write(doc, json::Layout::pretty);
  out += '\n';
  return out;
}

std::string approval_required_error(std::string_view mode_name) {
  return "Tool approval required in non-interactive mode with TovanMode::" + std::string(mode_name) +
         ". This is an invalid configuration \xE2\x80\x94 Approve/SmartApprove modes require an interactive terminal. "
         "Use TovanMode::Auto for headless sessions.";
}

}  // namespace tovan::cli_session
