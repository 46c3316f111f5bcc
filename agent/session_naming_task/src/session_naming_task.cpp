/*
 * Runs one naming routine, then sorts its result: an error is logged, an empty result ends
 * quietly, and a name is offered to the event channel if there is one. The caller learns only
 * whether the task was started.
 */
#include "tovan/session_naming_task/session_naming_task.hpp"

#include <fmt/format.h>

#include "tovan/log/log.hpp"
#include "tovan/session/session_naming.hpp"
#include "tovan/session_naming_task/log_target.hpp"

namespace tovan::session_naming_task {

namespace {

async::Task<session::Result<std::optional<session::SessionNameUpdate>>> store_naming(
    session::SessionManager sessions, std::string session_id, provider::ProviderPtr provider) {
  co_return co_await session::naming::generate_session_name(std::move(sessions), std::move(session_id),
                                                            std::move(provider));
}

}  // namespace

async::Task<void> run_session_naming(SessionNamingTask task) {
  // Everything the task holds goes with it when it returns.
  NamingRoutine routine = task.routine ? std::move(task.routine) : NamingRoutine(store_naming);
  // Copies the manager, so the routine owns its own; task.sessions must not be null.
  session::SessionManager sessions = *task.sessions;
  auto named = co_await routine(std::move(sessions), std::move(task.session_id), std::move(task.provider));
  if (!named) {
    log::warn(kLogTarget, fmt::format("Failed to generate session description: {}", named.error().message));
    co_return;
  }
  // named holds a result around an optional: past the error check, an empty optional means there
  // is no new name to publish.
  if (!*named || !task.events) {
    co_return;
  }
  if (!task.events->try_send(std::move(**named))) {
    log::warn(kLogTarget, "Failed to publish generated session name");
  }
}

bool start_session_naming(const async::Executor& ex, SessionNamingTask task, bool naming_disabled) {
  if (naming_disabled) {
    return false;
  }
  // The task is moved into the coroutine, so the caller's copy may go away at once.
  async::spawn(ex, run_session_naming(std::move(task)), "session naming");
  return true;
}

}  // namespace tovan::session_naming_task
