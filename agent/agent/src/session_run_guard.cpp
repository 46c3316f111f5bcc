#include "tovan/agent/session_run_guard.hpp"

#include <fmt/format.h>

#include "tovan/agent/execution_manager.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::agent {

SessionRunGuard::~SessionRunGuard() {
  // The token map's lock is never held across a wait, so releasing at once is safe
  // here and frees the session sooner than a background task would.
  if (!disarmed_ && manager_) {
    manager_->complete_operation(session_id_);
  }
}

namespace orchestrator {

async::Task<Result<session_record::Session>> load_caller_session(std::shared_ptr<session::SessionManager> sessions,
                                                          std::string session_id) {
  auto loaded = co_await sessions->get_session(session_id, false);
  if (!loaded) {
    co_return std::unexpected(
        Error(fmt::format("Failed to get caller session: {}", loaded.error().message)));
  }
  co_return std::move(*loaded);
}

}  // namespace orchestrator

}  // namespace tovan::agent
