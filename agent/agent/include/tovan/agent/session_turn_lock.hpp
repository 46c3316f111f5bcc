#pragma once
// One turn of a session at a time, among the tasks of this process and across the
// processes that share the session store. A turn holds the session's lock from before
// its user message is stored until its stream ends or is dropped, so a second turn
// starts from the stored conversation the first one finished, and stores only its own
// prompt and answer.
//
//   auto lock = co_await lock_session_turn(*sessions, session_id, cancel);
//   if (!lock) ...;            // the lock file could not be opened
//   if (!*lock) ...;           // cancelled while waiting
//   co_return hold_turn_lock(executor, std::move(stream), std::move(**lock));
//
// The lock is an advisory file lock on an owner-only file in the store's folder
// `turn_locks`, one file per session. A wait for another process is told once through
// the installed reporter (the command line prints it on standard error).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::session {
class SessionManager;
}

namespace tovan::agent {

// What a turn that waits for another process's turn of its session tells the user.
[[nodiscard]] std::string turn_wait_notice(std::string_view session_id);

using TurnWaitReporter = std::function<void(const std::string&)>;
// Installs the process's reporter of those waits; without one they are only logged.
void set_turn_wait_reporter(TurnWaitReporter reporter);

class SessionTurnLock {
public:
  struct State;
  explicit SessionTurnLock(std::unique_ptr<State> state);
  SessionTurnLock(SessionTurnLock&&) noexcept;
  SessionTurnLock& operator=(SessionTurnLock&&) noexcept;
  ~SessionTurnLock();

  void release();

private:
  std::unique_ptr<State> state_;
};

// Waits, without holding a runtime thread, until the session's turn is this caller's.
// Nothing when `cancel` fires first; "Failed to lock the session's turn: ..." when the
// lock file cannot be made or locked.
async::Task<Result<std::optional<SessionTurnLock>>> lock_session_turn(const session::SessionManager& sessions,
                                                                      std::string session_id,
                                                                      async::CancellationToken cancel);

// Drops this process's entries for the sessions that no turn holds or waits for now, as
// a server does once its clients have left: the table otherwise keeps up to twice the
// sessions still in use, one entry for each session the busy spell ran.
void forget_idle_turn_locks();
// The sessions this process keeps an entry for.
[[nodiscard]] std::size_t turn_lock_entries();

// Closes the stored turn that a killed process left without its answer, the way an
// interrupted turn is closed, so that the next prompt is a message of its own and the
// model is not asked the killed one again. Called with the turn lock held, before the
// new prompt is stored.
async::Task<Result<void>> close_killed_turn(const session::SessionManager& sessions, std::string session_id);

// The items of `stream`, with `lock` held until the stream ends or is dropped.
[[nodiscard]] reply_stream::ReplyStream hold_turn_lock(const async::Executor& ex, reply_stream::ReplyStream stream, SessionTurnLock lock);

}  // namespace tovan::agent
