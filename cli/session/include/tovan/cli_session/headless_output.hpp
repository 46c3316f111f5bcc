#pragma once
// Headless output of the `run` command: stream-JSON events written one compact line each
// while a turn runs, or one indented JSON document at its end.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::cli_session {

using conversation::Message;

// "json" and "stream-json" exactly; any other text is text mode.
enum class OutputMode { Text, Json, StreamJson };
OutputMode output_mode_from(std::string_view output_format);

struct HeadlessLog {
  std::string message;
};
struct HeadlessProgress {
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
};
using HeadlessNotificationData = std::variant<HeadlessLog, HeadlessProgress>;

// The totals of a session and all its descendant sessions.
struct UsageTotals {
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
  std::optional<std::int32_t> cache_write_input_tokens;
  std::optional<double> cost_usd;
};

struct MessageEvent {
  Message message;
};
struct NotificationEvent {
  std::string extension_id;
  HeadlessNotificationData payload;
};
struct ErrorEvent {
  std::string error;
};
struct CompleteEvent {
  UsageTotals totals;
};
using HeadlessEvent = std::variant<MessageEvent, NotificationEvent, ErrorEvent, CompleteEvent>;

// One event as one line of compact JSON, without the line feed.
std::string encode_headless_event(const HeadlessEvent& event);

// Where event lines and the document go; each call receives one whole line, line feed
// included, and must hand it on in one piece.
using OutputSink = std::function<void(std::string_view line)>;
// Standard output, flushed after every line.
OutputSink stdout_sink();

// Encodes the event and writes its line.
void write_headless_event(const HeadlessEvent& event, const OutputSink& sink);

// The JSON-mode document, indented, with its line feed.
std::string encode_headless_json_output(const std::vector<Message>& messages, const UsageTotals& totals,
                                        bool completed);

// What an extension notification says, as the reply stream delivers it.
struct LoggingNotification {
  conversation::Json data;
};
struct ProgressNotification {
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
};
using ExtensionNotification = std::variant<LoggingNotification, ProgressNotification>;

// The display text of a log notification, from the interactive session
// (`session::format_logging_notification`, `session::subagent_tool_call_summary`).
struct NotificationTexts {
  std::function<std::string(const conversation::Json& data)> logging_text;
  std::function<std::string(std::string_view subagent_id, std::string_view tool_name)> subagent_tool_call_summary;
};

// What a message item asks of the user, which the runner answers itself instead of
// writing the message: a tool confirmation first, then an elicitation.
enum class PendingAnswer { None, ToolConfirmation, Elicitation };
PendingAnswer pending_answer(const Message& message);

// The error a headless run ends with when the approval mode needs a terminal.
std::string approval_required_error(std::string_view mode_name);

// The writer of one headless turn: the session's reply runner feeds it the items of the
// reply stream in arrival order and closes it when the stream ends.
class HeadlessTurn {
public:
  HeadlessTurn(OutputMode mode, bool interactive, conversation::Conversation& conversation, OutputSink sink,
               NotificationTexts texts);

  // A message item that carries no confirmation or elicitation (those the runner answers
  // itself): appended to the conversation, and in stream-JSON mode written as it came.
  void on_message(Message message);
  void on_notification(std::string_view extension_id, const ExtensionNotification& notification);
  // An error raised by the reply stream. In an interactive stream-JSON session it is
  // written at once; otherwise it becomes the run's error.
  void on_stream_error(std::string error);

  // Settles the run's error, writes the closing event or the JSON document, and returns
  // the error the command fails with, if any. `totals` is asked for only when needed and
  // may fail (then every total is absent).
  std::optional<std::string> finish(bool cancelled, const std::function<std::optional<UsageTotals>()>& totals);

private:
  OutputMode mode_;
  bool interactive_;
  conversation::Conversation& conversation_;
  OutputSink sink_;
  NotificationTexts texts_;
  std::optional<std::string> stream_error_;
};

}  // namespace tovan::cli_session
