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

#include "tovan/cli_definition/value_parsers.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::cli_session {

using conversation::Message;

using cli_definition::OutputFormat;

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
// The current console's standard output, flushed after every line.
OutputSink stdout_sink();

// Encodes the event and writes its line.
void write_headless_event(const HeadlessEvent& event, const OutputSink& sink);

// The JSON-mode document, indented, with its line feed.
std::string encode_headless_json_output(const std::vector<Message>& messages, const UsageTotals& totals,
                                        bool completed);

// The error a headless run ends with when the approval mode needs a terminal.
std::string approval_required_error(std::string_view mode_name);

}  // namespace tovan::cli_session
