#pragma once
// Handing the user's answer to an extension's pending request (an elicitation) to the
// side that waits for it, exactly once. The action-required manager finds the request,
// checks its session and locks its slot; this hands the answer over.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/base/error.hpp"

namespace tovan::extension_manager {

// One pending request: the sending end of its answer channel, behind a task mutex.
template <class Response>
struct PendingRequestSlot {
  async::AsyncMutex mutex;
  std::optional<async::OneshotSender<Response>> sender;
};

// A locked slot; the shared pointer keeps the slot alive while it is held.
template <class Response>
struct LockedSlot {
  std::shared_ptr<PendingRequestSlot<Response>> slot;
  async::AsyncMutex::Guard guard;
};

// Takes the sender out (so a second answer finds the slot empty), unlocks the slot, then
// sends. Never waits.
template <class Response>
Result<> complete_pending_request(std::string request_id, LockedSlot<Response> locked, Response response) {
  auto sender = std::exchange(locked.slot->sender, std::nullopt);
  if (!sender) {
    return fail("Request already completed: " + request_id);
  }
  { auto release = std::move(locked); }
  if (auto sent = std::move(*sender).send(std::move(response)); !sent) {
    return fail("Response channel closed");
  }
  return {};
}

}  // namespace tovan::extension_manager
