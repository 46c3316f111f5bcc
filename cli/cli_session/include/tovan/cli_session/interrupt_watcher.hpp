#pragma once
// Ctrl+C during a reply: a task of its own waits for the console's interrupt and cancels
// the turn's token. It lives exactly as long as the turn, so a Ctrl+C pressed between
// turns is not taken by one that has finished.

#include <functional>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>

namespace tovan::cli_session {

using InterruptWait = std::function<async::Task<bool>()>;

// Waits once; cancels `cancel` when the interrupt came, does nothing when it could not
// be listened for.
async::Task<void> watch_interrupt(InterruptWait wait, async::CancellationSource cancel);

// Spawns the watcher on construction and aborts it on destruction.
class InterruptWatcher {
public:
  InterruptWatcher(const async::Executor& ex, InterruptWait wait, async::CancellationSource cancel);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
  async::TaskHandle task_;
};

}  // namespace tovan::cli_session
