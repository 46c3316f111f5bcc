/*
 * Pairs each waiting tool confirmation with its answer through a one-shot channel keyed by session
 * and request id, and keeps the set of sessions whose turn slot is taken. A reply registers and
 * awaits the receiver, until answer or cancel_session ends the wait; a turn guard takes its
 * session out of the set when released. One mutex guards both.
 */
#include "tovan/agent/tool_confirmation_coordinator.hpp"

namespace tovan::agent {

// The slot already held is freed first. The source must end up without an owner: try_begin_turn
// moves a guard out while mutex_ is held, and a release by the leftover temporary would lock it
// again.
ActiveTurnGuard& ActiveTurnGuard::operator=(ActiveTurnGuard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    session_id_ = std::move(other.session_id_);
    other.owner_.reset();
  }
  return *this;
}

void ActiveTurnGuard::release() {
  if (auto owner = owner_.lock()) {
    owner->end_turn(session_id_);
  }
  owner_.reset();
}

async::OneshotReceiver<Permission> ToolConfirmationCoordinator::register_wait(const std::string& session_id,
                                                                              const std::string& request_id) {
  auto [tx, rx] = async::make_oneshot<Permission>();
  std::lock_guard lock(mutex_);
  std::erase_if(waits_, [](const auto& entry) { return entry.second.is_closed(); });
  // Replacing drops the old sender, so the earlier waiter sees a closed channel.
  waits_.insert_or_assign({session_id, request_id}, std::move(tx));
  return std::move(rx);
}

bool ToolConfirmationCoordinator::answer(const std::string& session_id, const std::string& request_id,
                                         Permission permission) {
  async::OneshotSender<Permission> tx;
  {
    std::lock_guard lock(mutex_);
    auto it = waits_.find({session_id, request_id});
    if (it == waits_.end()) {
      return false;
    }
    tx = std::move(it->second);
    waits_.erase(it);
  }
  // Sent after mutex_ is released, so nothing the send sets off runs under it.
  return std::move(tx).send(permission).has_value();
}

void ToolConfirmationCoordinator::cancel_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(waits_, [&](const auto& entry) { return entry.first.first == session_id; });
}

std::size_t ToolConfirmationCoordinator::pending() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Entries whose waiter has gone can linger until the next register_wait, so they are not
  // counted.
  for (const auto& [key, tx] : waits_) {
    n += tx.is_closed() ? 0 : 1;
  }
  return n;
}

std::optional<ActiveTurnGuard> ToolConfirmationCoordinator::try_begin_turn(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (!active_turns_.insert(session_id).second) {
    return std::nullopt;
  }
  return ActiveTurnGuard(weak_from_this(), session_id);
}

bool ToolConfirmationCoordinator::turn_active(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return active_turns_.contains(session_id);
}

void ToolConfirmationCoordinator::end_turn(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  active_turns_.erase(session_id);
}

}  // namespace tovan::agent
