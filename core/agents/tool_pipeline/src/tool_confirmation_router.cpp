/*
 * Connects a tool call waiting for confirmation with the answer that arrives later.
 * register_request stores a one-shot sender under session and request id and returns the receiver;
 * deliver finds the sender, removes it and sends. One async mutex guards the map.
 */
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"

#include "tovan/log/log.hpp"

namespace tovan::tool_pipeline {

async::Task<async::OneshotReceiver<PermissionConfirmation>> ToolConfirmationRouter::register_request(
    std::string session_id, std::string request_id) {
  auto guard = co_await mutex_.lock();
  // Abandoned waits are cleared only here, so pending_count can include them until the next
  // registration.
  std::erase_if(pending_, [](const auto& entry) { return entry.second.is_closed(); });
  auto [tx, rx] = async::make_oneshot<PermissionConfirmation>();
  pending_.insert_or_assign(Key{std::move(session_id), std::move(request_id)}, std::move(tx));
  co_return std::move(rx);
}

async::Task<bool> ToolConfirmationRouter::deliver(std::string session_id, std::string request_id,
                                                  PermissionConfirmation confirmation) {
  auto guard = co_await mutex_.lock();
  auto it = pending_.find(Key{session_id, request_id});
  if (it == pending_.end()) {
    co_return false;
  }
  auto sender = std::move(it->second);
  // Removed before sending, so a second answer for the same request finds nothing and returns
  // false.
  pending_.erase(it);
  if (!std::move(sender).send(confirmation)) {
    TOVAN_LOG_WARN("tovan::agents::tool_confirmation_router", "Confirmation receiver was dropped (task cancelled)",
                   {"request_id", request_id});
    co_return false;
  }
  co_return true;
}

async::Task<std::size_t> ToolConfirmationRouter::pending_count() {
  auto guard = co_await mutex_.lock();
  co_return pending_.size();
}

}  // namespace tovan::tool_pipeline
