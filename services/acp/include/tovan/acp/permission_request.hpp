#pragma once
// A tool confirmation of the turn as "session/request_permission": the call described,
// four fixed options; the client's answer is submitted to the session's agent by a
// continuation on the connection, while the turn goes on streaming.

#include <memory>
#include <optional>
#include <string>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::acp::server {

// Who the answer goes to, and the turn to stop when the agent refuses it.
struct PermissionContext {
  std::string session_id;
  std::shared_ptr<agent::Agent> agent;
  std::optional<async::CancellationSource> turn_cancel;
};

// The params of "session/request_permission" for the confirmation.
[[nodiscard]] Json permission_request_params(const std::string& session_id,
                                              const conversation::ToolConfirmation& confirmation);

// The agent's permission for the client's answer: the selected option by its exact id,
// anything else (unknown id, cancelled, an error) cancel.
[[nodiscard]] conversation::Permission permission_from_answer(const std::expected<Json, acp_protocol::Error>& answer);

// Sends the request and returns; fails only when the connection no longer takes it.
[[nodiscard]] std::expected<void, acp_protocol::Error> request_tool_permission(const acp_protocol::ConnectionHandle& connection,
                                                                 const conversation::ToolConfirmation& confirmation,
                                                                 PermissionContext context);

}  // namespace tovan::acp::server
