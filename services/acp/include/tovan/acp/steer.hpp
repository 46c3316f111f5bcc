#pragma once
// Steering a running prompt turn: a further user message queued into the session's turn
// that the client names by its run id. Steering never starts, ends or cancels a turn.

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>

namespace tovan::acp::server {

// "_tovan/unstable/session/steer": answers {"runId", "messageId"} and tells the client of
// the queued message ("queuedSteer"), or refuses with -32602 and the reason.
async::Task<std::expected<Json, acp_protocol::Error>> steer(AcpServerAgent& server, acp_protocol::SteerSessionRequest request);

}  // namespace tovan::acp::server
