#pragma once
// The current session id as a task-local value. Code deep inside a provider request can
// ask which session it works for without every caller passing the id along:
//
//   auto r = co_await session_context::with_session_id("s1", provider->complete(...));
//   // inside complete(): session_context::current_session_id() == "s1"
//
// The value belongs to the wrapped work, not to a thread: the work runs on an executor
// that installs the id around every step it runs and restores the previous value after
// it, so two tasks sharing a worker thread each see their own id, scopes nest, and a
// task spawned elsewhere from inside the scope does not see it.

#include <optional>
#include <string>

#include "tovan/async/task_local.hpp"

namespace tovan::session_context {

using SessionId = std::optional<std::string>;

// The id of the innermost enclosing scope; none outside every scope or in a scope
// opened with none.
[[nodiscard]] SessionId current_session_id();

namespace detail {

struct SessionIdSlot {
  using value_type = SessionId;
  static const SessionId*& pointer();
};

}  // namespace detail

// Runs `work` to its end with `session_id` as the current id and gives its output.
// Cancellation of the caller reaches the work.
template <class T>
async::Task<T> with_session_id(SessionId session_id, async::Task<T> work) {
  return async::with_task_local<detail::SessionIdSlot>(std::move(session_id), std::move(work));
}

}  // namespace tovan::session_context
