#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::acp::server {

async::Task<void> AcpServerAgent::forget_session(const std::string& session_id) {
  std::shared_ptr<agent::Agent> dropped;
  {
    std::lock_guard guard(sessions->mutex);
    if (auto it = sessions->value.find(session_id); it != sessions->value.end()) {
      dropped = std::move(it->second);
      sessions->value.erase(it);
    }
  }
  // Released outside the table's lock.
  dropped.reset();
  execution_manager->remove_session(session_id);
  co_return;
}

async::Task<Json> AcpServerAgent::close_session(std::string session_id) {
  {
    std::lock_guard guard(closed_sessions->mutex);
    closed_sessions->value.insert(session_id);
  }
  std::optional<async::CancellationSource> run;
  {
    std::lock_guard guard(active_runs->mutex);
    if (auto it = active_runs->value.find(session_id); it != active_runs->value.end()) run = it->second.cancel_token;
  }
  if (run) run->cancel();
  co_await forget_session(session_id);
  log::info(kLogTarget, "ACP session closed", {{"session_id", session_id}});
  co_return Json::object();
}

async::Task<std::expected<Json, acp_protocol::Error>> AcpServerAgent::delete_session(std::string session_id) {
  auto deleted = co_await session_manager->delete_session(session_id);
  if (!deleted) co_return std::unexpected(acp_protocol::internal_error(Json(deleted.error().message)));
  co_await forget_session(session_id);
  co_return Json::object();
}

async::Task<void> AcpServerAgent::clear_active_run(std::string session_id, std::string run_id) {
  bool removed = false;
  std::shared_ptr<agent::Agent> agent;
  {
    std::lock_guard guard(active_runs->mutex);
    if (auto it = active_runs->value.find(session_id); it != active_runs->value.end() && it->second.run_id == run_id) {
      agent = std::move(it->second.agent);
      active_runs->value.erase(it);
      removed = true;
    }
  }
  if (!removed) co_return;
  if (agent) {
    // The next turn starts from fresh turn state, with the queue its steers land in; a
    // steer that came too late for this run must not start the next one.
    agent->forget_session_run(session_id);
    co_await agent->clear_steering_queue(session_id);
  }
  bool closed = false;
  {
    std::lock_guard guard(closed_sessions->mutex);
    closed = closed_sessions->value.contains(session_id);
  }
  if (!closed) co_return;
  co_await forget_session(session_id);
}

}  // namespace tovan::acp::server
