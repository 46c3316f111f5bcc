/*
 * Pairs each permission question with the caller waiting for it, using a map from session and
 * request id to the sending half of a oneshot channel. The waiter keeps the receiving half; an
 * answer takes the sender out of the map and uses it up, so one registration accepts one answer. A
 * mutex guards the map, and the coroutine methods only wrap the plain ones.
 */
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"

#include "tovan/log/log.hpp"
#include "tovan/tool_pipeline/log_target.hpp"

namespace tovan::tool_pipeline {

async::OneshotReceiver<PermissionConfirmation> ToolConfirmationRouter::register_wait(std::string session_id,
                                                                                     std::string request_id) {
  auto [tx, rx] = async::make_oneshot<PermissionConfirmation>();
  std::lock_guard lock(mutex_);
  // Waiters that gave up leave closed senders behind. Sweeping them here keeps cancelled calls
  // from piling up in the map.
  std::erase_if(pending_, [](const auto& entry) { return entry.second.is_closed(); });
  // Registering the same pair again replaces the earlier sender, so the earlier receiver can no
  // longer be answered.
  pending_.insert_or_assign(Key{std::move(session_id), std::move(request_id)}, std::move(tx));
  return std::move(rx);
}

bool ToolConfirmationRouter::answer(const std::string& session_id, const std::string& request_id,
                                    PermissionConfirmation confirmation) {
  async::OneshotSender<PermissionConfirmation> sender;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(Key{session_id, request_id});
    if (it == pending_.end()) {
      return false;
    }
    // The sender leaves the map under the lock but sends after the lock is released, so the woken
    // waiter never contends with this call for the mutex.
    sender = std::move(it->second);
    pending_.erase(it);
  }
  if (!std::move(sender).send(confirmation)) {
    TOVAN_LOG_WARN(kConfirmationLogTarget, "Confirmation receiver was dropped (task cancelled)",
                   {"request_id", request_id});
    return false;
  }
  return true;
}

void ToolConfirmationRouter::cancel_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // Destroying the senders closes their channels, so the waiters get a failed receive, not a
  // denial.
  std::erase_if(pending_, [&](const auto& entry) { return entry.first.first == session_id; });
}

std::size_t ToolConfirmationRouter::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

async::Task<async::OneshotReceiver<PermissionConfirmation>> ToolConfirmationRouter::register_request(
    std::string session_id, std::string request_id) {
  co_return register_wait(std::move(session_id), std::move(request_id));
}

async::Task<bool> ToolConfirmationRouter::deliver(std::string session_id, std::string request_id,
                                                  PermissionConfirmation confirmation) {
  co_return answer(session_id, request_id, confirmation);
}

async::Task<std::size_t> ToolConfirmationRouter::pending_count() { co_return pending(); }

}  // namespace tovan::tool_pipeline
