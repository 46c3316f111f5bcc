/*
 * Cancels a running turn when the user interrupts, and mends the end of the conversation after a
 * turn that was interrupted or failed. The watcher runs its wait as a spawned task for as long as
 * it lives. handle_interrupted_messages then answers tool requests left open, or takes back the
 * user's last prompt, so that the history ends with an assistant line and a new prompt can follow.
 */
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/interrupt_watcher.hpp>
#include <tovan/conversation/mcp.hpp>
#include <tovan/input/completion_cache.hpp>
#include <tovan/output/message_rendering.hpp>

namespace tovan::cli_session {

namespace {

constexpr std::string_view kInterruptedText = "Interrupted by the user to make a correction";
constexpr std::string_view kFailedText = "An uncaught error happened during tool use";
constexpr std::string_view kAssistantLine = "Yes \xE2\x80\x94 what would you like me to do?";

}  // namespace

async::Task<void> watch_interrupt(InterruptWait wait, async::CancellationSource cancel) {
  auto waiting = wait();
  // A wait that ends with false leaves the turn running.
  const bool interrupted = co_await std::move(waiting);
  if (interrupted) {
    cancel.cancel();
  }
}

InterruptWatcher::InterruptWatcher(const async::Executor& ex, InterruptWait wait, async::CancellationSource cancel)
    : task_(async::spawn(ex, watch_interrupt(std::move(wait), std::move(cancel)), "watch_interrupt")) {}

// Stops the wait along with the watcher, so that a later interrupt is not taken for this turn's.
InterruptWatcher::~InterruptWatcher() { task_.cancel(); }

void CliSession::handle_interrupted_messages(bool interrupt) {
  if (interrupt) {
    completion_cache->set_hint_state(input::HintState::Interrupted);
  }
  auto add_assistant_line = [this] {
    auto line = conversation::Message::assistant().with_text(std::string(kAssistantLine));
    // Machine-read output carries no rendered text.
    if (output_mode() == OutputMode::Text) {
      output::render_message(line, debug);
    }
    conversation.push(std::move(line));
  };

  auto& messages = conversation.messages();
  std::vector<std::string> open_requests;
  if (!messages.empty() && messages.back().role == conversation::Role::Assistant) {
    for (const auto& item : messages.back().content) {
      if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
        open_requests.push_back(request->id);
      }
    }
  }
  if (!open_requests.empty()) {
    auto responses = conversation::Message::user();
    // Model services commonly reject a tool request that has no result, so each id gets an error
    // response. Two open requests give one user message with two responses.
    for (auto& id : open_requests) {
      conversation::ErrorData error{conversation::kInternalError,
                                    std::string(interrupt ? kInterruptedText : kFailedText), std::nullopt};
      responses.content.push_back(conversation::tool_response_content(std::move(id), std::unexpected(error)));
    }
    conversation.push(std::move(responses));
    add_assistant_line();
    return;
  }
  while (!messages.empty()) {
    const auto& last = messages.back();
    // Turn context is dropped and the loop looks at the message before it; the first other message
    // ends the loop.
    if (last.metadata.turn_context) {
      messages.pop_back();
      continue;
    }
    if (last.role == conversation::Role::User && !last.content.empty()) {
      // A plain prompt is removed, but a tool response stays because it answers an earlier
      // request. After pop_back, last is dangling and must not be read.
      if (!std::holds_alternative<conversation::ToolResponse>(last.content.front())) {
        messages.pop_back();
      }
      add_assistant_line();
    }
    return;
  }
}

}  // namespace tovan::cli_session
