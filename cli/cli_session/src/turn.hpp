#pragma once
// What one turn of the terminal session keeps while it runs, shared by the driver, the
// answers to approvals and elicitations, the notification display and the end of turn.

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/notification_display.hpp>
#include <tovan/cli_session/turn_statistics.hpp>
#include <tovan/streaming_markdown/streaming_buffer.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::cli_session {

struct Turn {
  using Clock = std::chrono::steady_clock;

  Turn(CliSession& s, async::CancellationSource c, bool is_interactive)
      : session(s),
        mode(s.settings.output_format),
        interactive(is_interactive),
        config(s.session_config()),
        cancel(std::move(c)) {}

  [[nodiscard]] bool json() const { return mode == OutputFormat::Json; }
  [[nodiscard]] bool stream_json() const { return mode == OutputFormat::StreamJson; }
  // Cancels the token and lets the stream go, which stops the agent's work on it.
  void stop() {
    cancel.cancel();
    stream.reset();
  }

  CliSession& session;
  OutputFormat mode;
  bool interactive;
  agent::SessionConfig config;
  async::CancellationSource cancel;
  std::optional<reply_stream::ReplyStream> stream;
  McpNotificationDisplay display;
  std::set<std::string> offered_top_up_urls;
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> first_text;
  std::optional<InferenceMetrics> metrics;
  streaming_markdown::StreamingBuffer buffer;
  bool thinking_open = false;
  // Whose text the buffer holds: the id of the message that streamed it, once any has.
  std::optional<std::optional<std::string>> text_of;
  std::optional<Error> stream_error;
  // What the user asked that failed without ending the stream (a command's failure).
  std::optional<std::string> request_failure;
  // A headless stream of events holds back a message that asks for tools until something
  // follows it: a turn refused for want of an approval writes no event at all.
  std::optional<conversation::Message> held;
  // The id of the user's message when its texts went to the agent and the conversation
  // kept it without them (`hand_over`): the agent's echo of it is known by that id.
  std::optional<std::string> handed_over;
};

// How an answer leaves the event loop: on, ended normally, or ended with an error.
struct Flow {
  bool end = false;
  std::optional<Error> error;

  static Flow next() { return {}; }
  static Flow done() { return {true, std::nullopt}; }
  static Flow failed(Error e) { return {true, std::move(e)}; }
};

async::Task<Flow> answer_tool_confirmation(Turn& turn, const conversation::ToolConfirmation& request);
async::Task<Flow> answer_elicitation(Turn& turn, const conversation::Elicitation& request);
void show_notification(Turn& turn, const reply_stream::McpNotification& event);
// The end-of-turn steps after the loop: the turn's error, the result document or closing
// event, the last text and the statistics, the bell.
async::Task<Result<void>> finish_turn(Turn& turn);

}  // namespace tovan::cli_session
