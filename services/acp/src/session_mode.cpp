/*
 * Switches the mode of one session through its agent and answers with an empty object. The mode
 * word is parsed before the agent is fetched, so a bad word is the client's error, while a failed
 * update is reported as an internal one.
 */
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/session_record/session.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

async::Task<std::expected<Json, acp_protocol::Error>> AcpServerAgent::set_session_mode(std::string session_id, std::string mode_id) {
  // Exact words only; nothing is looked up for a bad one.
  auto mode = session_record::parse_tovan_mode(mode_id);
  if (!mode) co_return std::unexpected(acp_protocol::invalid_params(Json("Invalid mode: " + mode_id)));
  TOVAN_CO_TRY(auto agent, co_await get_session_agent(session_id));
  auto changed = co_await (agent)->update_tovan_mode(*mode, session_id);
  if (!changed) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to update mode", changed.error().message()));
  co_return Json::object();
}

}  // namespace tovan::acp::server
