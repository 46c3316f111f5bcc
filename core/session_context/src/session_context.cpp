/*
 * Keeps a per-thread pointer to the current session id, which a Scope replaces and later puts
 * back, so nested scopes return to the outer id.
 */
#include "tovan/session_context/session_context.hpp"

namespace tovan::session_context {
namespace {
// Not owned: the id must outlive the time it is installed here.
thread_local const SessionId* current = nullptr;
}

SessionId current_session_id() {
  if (current == nullptr) {
    return std::nullopt;
  }
  return *current;
}

namespace detail {

const SessionId* current_pointer() { return current; }

void set_current_pointer(const SessionId* value) { current = value; }

Scope::Scope(const std::shared_ptr<const SessionId>& value) : previous_(current) { current = value.get(); }

Scope::~Scope() { current = previous_; }

}  // namespace detail
}  // namespace tovan::session_context
