#pragma once
// Per-session bookkeeping of tool confirmations, shared by the ordinary reply loop and
// the state-machine turn:
// - the active-turn permit (one turn per session at a time);
// - the answer lock that makes the answers of one session go one after the other;
// - the decision table of the state-machine's confirmation requests (pending, decided
//   with a permission, or forwarded to a waiting tool call or provider) with a wake-all
//   notifier that the waiting turn listens to.
// The coordinator keeps one state per session id for the agent's life, and the router
// where the reply loop's tool calls wait for their answers.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/cancellation_token.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/semaphore.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/tool_pipeline/permission_confirmation.hpp"
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"

namespace tovan::tool_pipeline {

struct ConfirmationState {
  enum class Kind { Pending, Decided, Forwarded };
  Kind kind = Kind::Pending;
  std::optional<Permission> permission;  // only for Decided

  static ConfirmationState pending() { return {Kind::Pending, std::nullopt}; }
  static ConfirmationState decided(Permission p) { return {Kind::Decided, p}; }
  static ConfirmationState forwarded() { return {Kind::Forwarded, std::nullopt}; }
  friend bool operator==(const ConfirmationState&, const ConfirmationState&) = default;
};

class SessionConfirmationState;

// Holds the session's active-turn permit. Releasing it clears the decision table, then
// returns the permit.
class TurnGuard {
public:
  TurnGuard(std::shared_ptr<SessionConfirmationState> state, async::Semaphore::Permit permit)
      : state_(std::move(state)), permit_(std::move(permit)) {}
  TurnGuard(TurnGuard&&) noexcept = default;
  TurnGuard& operator=(TurnGuard&&) noexcept;
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  ~TurnGuard() { release(); }

  void release();
  [[nodiscard]] const std::shared_ptr<SessionConfirmationState>& state() const { return state_; }

private:
  std::shared_ptr<SessionConfirmationState> state_;
  async::Semaphore::Permit permit_;
};

// How a wait for the state machine's answers ended.
enum class WaitOutcome {
  Decided,    // at least one answer was recorded: run the state machine again
  Forwarded,  // every request was answered elsewhere: the turn ends
};

class SessionConfirmationState : public std::enable_shared_from_this<SessionConfirmationState> {
public:
  SessionConfirmationState() : turn_permit_(1) {}

  // Takes the active-turn permit without waiting; fails with "session already has an
  // active turn" while another turn holds it.
  [[nodiscard]] Result<TurnGuard> try_begin_turn();

  // Serialises the answers of this session.
  [[nodiscard]] async::AsyncMutex& answer_lock() { return answer_lock_; }

  // Adds the id as Pending unless it has an entry already.
  void register_request(const std::string& request_id);
  // Decided or Forwarded; nothing for Pending or an absent entry.
  [[nodiscard]] std::optional<ConfirmationState> decision_of(const std::string& request_id) const;
  [[nodiscard]] bool is_registered(const std::string& request_id) const;
  // Moves a Pending entry to `state` and wakes every waiter. "tool confirmation request
  // is no longer active" without an entry, "tool confirmation request was already
  // answered" when it is not Pending.
  [[nodiscard]] Result<> record_decision(const std::string& request_id, ConfirmationState state);
  // Removes every entry; wakes nobody.
  void clear();

  // Waits while any entry is Pending (an empty table counts as still waiting), without a
  // time-out. When nothing is Pending: Decided (after clearing the table) when at least
  // one entry was decided, else Forwarded. Cancellation ends the wait with
  // "state-machine turn cancelled".
  async::Task<Result<WaitOutcome>> wait_until_answered(async::CancellationToken cancel);

private:
  async::Semaphore turn_permit_;
  async::AsyncMutex answer_lock_;
  mutable std::mutex table_mutex_;
  std::map<std::string, ConfirmationState, std::less<>> table_;
  std::vector<async::OneshotSender<std::monostate>> waiters_;
};

class ToolConfirmationCoordinator {
public:
  // The session's shared state, created on first use.
  [[nodiscard]] std::shared_ptr<SessionConfirmationState> session_state(const std::string& session_id);
  // The session's active-turn permit (see SessionConfirmationState::try_begin_turn).
  [[nodiscard]] Result<TurnGuard> try_begin_turn(const std::string& session_id) {
    return session_state(session_id)->try_begin_turn();
  }
  [[nodiscard]] const std::shared_ptr<ToolConfirmationRouter>& router() const { return router_; }

private:
  std::shared_ptr<ToolConfirmationRouter> router_ = std::make_shared<ToolConfirmationRouter>();
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SessionConfirmationState>, std::less<>> sessions_;
};

}  // namespace tovan::tool_pipeline
