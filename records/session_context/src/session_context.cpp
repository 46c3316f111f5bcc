/*
 * Keeps the current session id behind a thread-local pointer; readers get a copy, and a null
 * pointer means no id.
 */
#include "tovan/session_context/session_context.hpp"

namespace tovan::session_context {

SessionId current_session_id() {
  const SessionId* current = async::task_local<detail::SessionIdSlot>();
  if (current == nullptr) {
    return std::nullopt;
  }
  return *current;
}

namespace detail {

const SessionId*& SessionIdSlot::pointer() {
  thread_local const SessionId* current = nullptr;
  return current;
}

}  // namespace detail
}  // namespace tovan::session_context
