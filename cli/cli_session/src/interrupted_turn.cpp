/*
 * Links an interrupt to the running turn and tidies the conversation afterwards. An
 * InterruptWatcher spawns a task that cancels the turn's source when the wait reports an
 * interrupt, and its destructor cancels that task, so the watcher must live as long as the turn.
 */
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/interrupt_watcher.hpp>
#include <tovan/conversation/interrupted_turn.hpp>
#include <tovan/input/completion_cache.hpp>
#include <tovan/output/message_rendering.hpp>

namespace tovan::cli_session {

async::Task<void> watch_interrupt(InterruptWait wait, async::CancellationSource cancel) {
  auto waiting = wait();
  const bool interrupted = co_await std::move(waiting);
  if (interrupted) {
    cancel.cancel();
  }
}

InterruptWatcher::InterruptWatcher(const async::Executor& ex, InterruptWait wait, async::CancellationSource cancel)
    : task_(async::spawn(ex, watch_interrupt(std::move(wait), std::move(cancel)), "watch_interrupt")) {}

InterruptWatcher::~InterruptWatcher() { task_.cancel(); }

void CliSession::handle_interrupted_messages(bool interrupt) {
  if (interrupt) {
    completion_cache->set_hint_state(input::HintState::Interrupted);
  }
  // The closing call stands first in the condition so that it runs for every output format; only
  // the rendering depends on Text.
  if (conversation::close_unanswered_turn(conversation, interrupt) && settings.output_format == OutputFormat::Text) {
    // Machine-read output carries no rendered text.
    output::render_message(conversation.messages().back(), settings.debug);
  }
}

}  // namespace tovan::cli_session
