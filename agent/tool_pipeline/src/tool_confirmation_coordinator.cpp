/*
 * Tracks, for each session, which tool confirmations are open and lets a turn sleep until they are
 * answered. A turn first takes the session's single permit, registers its requests and waits;
 * answers arrive through record_decision, which wakes the waiters to look at the table again.
 * Ending the turn through its guard empties the table. The table and the waiter list share one
 * mutex, which is not held while a waiter sleeps or is being woken.
 */
#include "tovan/tool_pipeline/tool_confirmation_coordinator.hpp"

#include "tovan/async/first_of.hpp"

namespace tovan::tool_pipeline {

TurnGuard& TurnGuard::operator=(TurnGuard&& other) noexcept {
  if (this != &other) {
    // The turn already held is ended before the other is taken over. The self-assignment test
    // keeps a guard from ending its own turn.
    release();
    state_ = std::move(other.state_);
    permit_ = std::move(other.permit_);
  }
  return *this;
}

void TurnGuard::release() {
  if (state_) {
    // The table is cleared while the permit is still held. In the other order, a new turn could
    // begin and register requests that this call would then erase.
    state_->clear();
    state_.reset();
  }
  permit_.release();
}

Result<TurnGuard> SessionConfirmationState::try_begin_turn() {
  auto permit = turn_permit_.try_acquire();
  if (!permit) {
    return std::unexpected(Error("session already has an active turn"));
  }
  // shared_from_this() needs the state to be owned by a shared_ptr, as session_state() creates it.
  return TurnGuard(shared_from_this(), std::move(*permit));
}

void SessionConfirmationState::register_request(const std::string& request_id) {
  std::lock_guard lock(table_mutex_);
  // try_emplace leaves an existing entry alone, so registering an ID twice does not reopen an
  // answered request.
  table_.try_emplace(request_id, ConfirmationState::pending());
}

std::optional<ConfirmationState> SessionConfirmationState::decision_of(const std::string& request_id) const {
  std::lock_guard lock(table_mutex_);
  auto it = table_.find(request_id);
  // Pending and unknown requests both give nullopt; is_registered() tells them apart.
  if (it == table_.end() || it->second.kind == ConfirmationState::Kind::Pending) {
    return std::nullopt;
  }
  return it->second;
}

bool SessionConfirmationState::is_registered(const std::string& request_id) const {
  std::lock_guard lock(table_mutex_);
  return table_.contains(request_id);
}

Result<> SessionConfirmationState::record_decision(const std::string& request_id, ConfirmationState state) {
  std::vector<async::OneshotSender<std::monostate>> to_wake;
  {
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(request_id);
    if (it == table_.end()) {
      return std::unexpected(Error("tool confirmation request is no longer active"));
    }
    if (it->second.kind != ConfirmationState::Kind::Pending) {
      return std::unexpected(Error("tool confirmation request was already answered"));
    }
    it->second = state;
    // Taking the whole list under the lock means each waiter is signalled once, and sending after
    // the lock is released lets a woken turn take the mutex at once.
    to_wake.swap(waiters_);
  }
  for (auto& waiter : to_wake) {
    (void)std::move(waiter).send(std::monostate{});
  }
  return {};
}

void SessionConfirmationState::clear() {
  std::lock_guard lock(table_mutex_);
  table_.clear();
}

async::Task<Result<WaitOutcome>> SessionConfirmationState::wait_until_answered(async::CancellationToken cancel) {
  for (;;) {
    async::OneshotReceiver<std::monostate> wake;
    {
      // The waiter is enlisted before the table is examined, so an answer recorded
      // between the check and the wait still wakes it.
      std::lock_guard lock(table_mutex_);
      // An empty table counts as pending, so a wait that starts before any request is registered
      // does not return at once.
      bool pending = table_.empty();
      bool decided = false;
      for (const auto& [id, state] : table_) {
        pending = pending || state.kind == ConfirmationState::Kind::Pending;
        decided = decided || state.kind == ConfirmationState::Kind::Decided;
      }
      if (!pending) {
        // One Decided entry outweighs any number of Forwarded ones: with a Decided and b Forwarded
        // the outcome is Decided, while a Decided and b Pending keeps waiting. Only the Decided
        // outcome clears the table here.
        if (decided) {
          table_.clear();
          co_return WaitOutcome::Decided;
        }
        co_return WaitOutcome::Forwarded;
      }
      auto [tx, rx] = async::make_oneshot<std::monostate>();
      waiters_.push_back(std::move(tx));
      wake = std::move(rx);
    }
    // A wake-up says only that some request was answered. The loop then checks the whole table
    // again and enlists a new waiter if another is still pending.
    auto woken = co_await async::until_cancelled(cancel, wake.receive());
    if (!woken) {
      co_return std::unexpected(Error("state-machine turn cancelled"));
    }
  }
}

std::shared_ptr<SessionConfirmationState> ToolConfirmationCoordinator::session_state(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) {
    it = sessions_.emplace(session_id, std::make_shared<SessionConfirmationState>()).first;
  }
  return it->second;
}

}  // namespace tovan::tool_pipeline
