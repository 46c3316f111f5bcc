/*
 * Turns the events of one agent turn into machine-readable output. A HeadlessTurn takes messages,
 * notifications and stream errors as they arrive, adds the messages to the conversation it was
 * given, and is closed by finish, which decides the turn's error. In stream-json mode events go
 * out as they happen, one line each, while json mode holds everything back until finish writes one
 * document. In text mode nothing reaches the sink, and only the error that finish returns tells
 * how the turn went.
 */
#include "tovan/cli_session/headless_output.hpp"

#include <cmath>
#include <cstdio>

#include "tovan/conversation/message_encoding.hpp"
#include "tovan/json/writer.hpp"

namespace tovan::cli_session {

using conversation::FloatForm;
using conversation::Json;

// The match is exact and case-sensitive, so "JSON", an empty name and an unknown name all give
// Text instead of an error.
OutputMode output_mode_from(std::string_view output_format) {
  if (output_format == "json") {
    return OutputMode::Json;
  }
  if (output_format == "stream-json") {
    return OutputMode::StreamJson;
  }
  return OutputMode::Text;
}

namespace {

// JSON has no form for infinity or NaN, so those become null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <class T>
Json optional_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The totals after "total_tokens", which is always written.
void put_totals(Json& obj, const UsageTotals& t) {
  obj["total_tokens"] = optional_or_null(t.total_tokens);
  // An absent count leaves its key out, whereas an absent total_tokens is written as null. Readers
  // can count on finding only the total.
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
    // An infinite cost still writes the key, with null; only an absent cost omits it.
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
            // With the log ruled out, the payload must be progress; std::get throws if it holds
            // anything else.
            const auto& p = std::get<HeadlessProgress>(e.payload);
            Json progress = Json::object();
            progress["progress"] = number_or_null(p.progress);
            // All three progress keys are written even when empty, unlike the counts in
            // put_totals.
            progress["total"] = p.total ? number_or_null(*p.total) : Json(nullptr);
            progress["message"] = optional_or_null(p.message);
            obj["progress"] = std::move(progress);
          }
        } else if constexpr (std::is_same_v<T, ErrorEvent>) {
          obj["type"] = "error";
          obj["error"] = e.error;
        } else {
          // The last branch takes every remaining alternative, so a new event type without a
          // totals member fails to compile here until it gets its own branch.
          obj["type"] = "complete";
          put_totals(obj, e.totals);
        }
      },
      event);
  return json::write(obj);
}

OutputSink stdout_sink() {
  return [](std::string_view line) {
    // The size is passed along because a string_view need not end in a null character.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Stdout to a pipe is usually block-buffered; without the flush a reader would see events late
    // and in bursts.
    std::fflush(stdout);
  };
}

void write_headless_event(const HeadlessEvent& event, const OutputSink& sink) {
  std::string line = encode_headless_event(event);
  // The line feed is joined before the sink is called, so one call carries one complete line.
  line += '\n';
  sink(line);
}

std::string encode_headless_json_output(const std::vector<Message>& messages, const UsageTotals& totals,
                                        bool completed) {
  Json doc = Json::object();
  doc["messages"] = conversation::encode_messages(messages, FloatForm::Shortest);
  Json metadata = Json::object();
  put_totals(metadata, totals);
  // The status follows the totals in the same object, and "error" is the only sign in the document
  // that the run failed.
  metadata["status"] = completed ? "completed" : "error";
  doc["metadata"] = std::move(metadata);
  std::string out = json::write(doc, json::Layout::pretty);
  out += '\n';
  return out;
}

PendingAnswer pending_answer(const Message& message) {
  bool elicitation = false;
  for (const auto& item : message.content) {
    if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
      if (std::holds_alternative<conversation::ToolConfirmation>(action->data)) {
        return PendingAnswer::ToolConfirmation;
      }
      // An elicitation is only noted, because a later item may still be a tool confirmation, which
      // takes precedence whatever the order.
      elicitation = elicitation || std::holds_alternative<conversation::Elicitation>(action->data);
    }
  }
  return elicitation ? PendingAnswer::Elicitation : PendingAnswer::None;
}

std::string approval_required_error(std::string_view mode_name) {
  return "Tool approval required in non-interactive mode with TovanMode::" + std::string(mode_name) +
         ". This is an invalid configuration \xE2\x80\x94 Approve/SmartApprove modes require an interactive terminal. "
         "Use TovanMode::Auto for headless sessions.";
}

// The conversation is taken by reference and must outlive the turn; the sink and the text
// callbacks are moved in.
HeadlessTurn::HeadlessTurn(OutputMode mode, bool interactive, conversation::Conversation& conversation,
                           OutputSink sink, NotificationTexts texts)
    : mode_(mode),
      interactive_(interactive),
      conversation_(conversation),
      sink_(std::move(sink)),
      texts_(std::move(texts)) {}

void HeadlessTurn::on_message(Message message) {
  if (mode_ == OutputMode::StreamJson) {
    // The event copies the message, and this must come before the push below, which moves it away.
    // Parts are written as they arrive, even where the conversation later joins parts of one id:
    // "Hel" and "lo" give two lines but one stored "Hello".
    write_headless_event(MessageEvent{message}, sink_);
  }
  conversation_.push(std::move(message));
}

void HeadlessTurn::on_notification(std::string_view extension_id, const ExtensionNotification& notification) {
  if (mode_ != OutputMode::StreamJson) {
    return;
  }
  if (const auto* log = std::get_if<LoggingNotification>(&notification)) {
    const Json& data = log->data;
    std::string text;
    // Each key is tested for presence and type before it is read, since data is const and a lookup
    // cannot add a missing key. A request that fails one of the tests is formatted as ordinary log
    // data.
    if (data.is_object() && data.contains("type") && data["type"] == "subagent_tool_request" &&
        data.contains("subagent_id") && data["subagent_id"].is_string() && data.contains("tool_call") &&
        data["tool_call"].is_object()) {
      const Json& call = data["tool_call"];
      const std::string name =
          call.contains("name") && call["name"].is_string() ? call["name"].get<std::string>() : "unknown";
      text = texts_.subagent_tool_call_summary(data["subagent_id"].get_ref<const std::string&>(), name);
    } else {
      text = texts_.logging_text(data);
    }
    write_headless_event(NotificationEvent{std::string(extension_id), HeadlessLog{std::move(text)}}, sink_);
  } else {
    const auto& p = std::get<ProgressNotification>(notification);
    write_headless_event(NotificationEvent{std::string(extension_id), HeadlessProgress{p.progress, p.total, p.message}},
                         sink_);
  }
}

void HeadlessTurn::on_stream_error(std::string error) {
  // Here the error is written at once and not kept, so finish still closes this turn with a
  // complete event. In other cases the first error is kept and later ones are dropped.
  if (interactive_ && mode_ == OutputMode::StreamJson) {
    write_headless_event(ErrorEvent{error}, sink_);
    return;
  }
  if (!stream_error_) {
    stream_error_ = std::move(error);
  }
}

// A non-interactive turn takes its error from the first source that has one: the kept stream
// error, then cancellation, then the first error item in the last message. An interactive turn
// returns no error. In stream-json mode totals is called only on success, but in json mode it is
// called either way.
std::optional<std::string> HeadlessTurn::finish(bool cancelled,
                                                const std::function<std::optional<UsageTotals>()>& totals) {
  std::optional<std::string> error;
  if (!interactive_) {
    if (stream_error_) {
      error = stream_error_;
    } else if (cancelled) {
      error = "Headless run interrupted";
    } else if (const Message* last = conversation_.last()) {
      for (const auto& item : last->content) {
        if (const auto* e = std::get_if<conversation::ErrorContent>(&item)) {
          error = e->message;
          break;
        }
      }
    }
  }
  if (mode_ == OutputMode::StreamJson) {
    if (error) {
      write_headless_event(ErrorEvent{*error}, sink_);
    } else {
      write_headless_event(CompleteEvent{totals().value_or(UsageTotals{})}, sink_);
    }
  } else if (mode_ == OutputMode::Json) {
    sink_(encode_headless_json_output(conversation_.user_visible_messages(), totals().value_or(UsageTotals{}),
                                      !error.has_value()));
  }
  return error;
}

}  // namespace tovan::cli_session
