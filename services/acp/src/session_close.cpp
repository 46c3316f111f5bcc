#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::acp::server {

async::Task<void> AcpServerAgent::forget_session(const std::string& session_id) {
  // Released outside the table's lock.
  std::shared_ptr<agent::Agent> dropped = sessions->take(session_id);
  dropped.reset();
  execution_manager->remove_session(session_id);
  co_return;
}

async::Task<Json> AcpServerAgent::close_session(std::string session_id) {
  sessions->close(session_id);
  (void)active_runs->cancel(session_id);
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
  std::optional<std::shared_ptr<agent::Agent>> finished = active_runs->finish_run(session_id, run_id);
  if (!finished) co_return;
  if (std::shared_ptr<agent::Agent> agent = std::move(*finished)) {
    // The next turn starts from fresh turn state, with the queue its steers land in; a
    // steer that came too late for this run must not start the next one.
    agent->forget_session_run(session_id);
    co_await agent->clear_steering_queue(session_id);
  }
  if (!sessions->is_closed(session_id)) co_return;
  co_await forget_session(session_id);
}

}  // namespace tovan::acp::server
