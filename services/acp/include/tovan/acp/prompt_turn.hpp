#pragma once
// One prompt turn of a session over ACP.
//
// The turn: the session's agent is found, a run ("run_" + UUID) with its own
// cancellation token is registered (one per session, shared by every connection of the
// server), announced in a "session_info_update", the prompt becomes one user message,
// and the agent's reply is streamed to the client event by event until it ends or the
// token is cancelled. Then the run ends, its announcement is withdrawn, the usage is
// sent, and the answer carries the stop reason and the session's token counts.

#include <memory>
#include <string>

#include <tovan/acp/reply_forwarding.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::acp::server {

// Makes the session's run `run_id` the active one. Refused for a closed session
// (-32002), a server shutting down (-32600; the token is then cancelled) and a session
// with a run already (-32602 naming it).
async::Task<std::expected<void, acp_protocol::Error>> register_run(AcpServerAgent& server, std::string session_id,
                                                     std::string run_id, async::CancellationSource token,
                                                     std::shared_ptr<agent::Agent> agent);

// Sends the session's usage after a turn (the program's own update first, when the
// client takes it) and gives the stored session back.
async::Task<std::expected<session_record::Session, acp_protocol::Error>> update_usage_after_turn(AcpServerAgent& server,
                                                                            acp_protocol::ConnectionHandle connection,
                                                                            std::string session_id,
                                                                            std::shared_ptr<agent::Agent> agent);

// The "session/prompt" handler: the whole turn, answered with {"stopReason", "usage"}.
async::Task<std::expected<Json, acp_protocol::Error>> prompt(std::shared_ptr<AcpServerAgent> server, acp_protocol::PromptRequest request,
                                                acp_protocol::ConnectionHandle connection);

// A "session_info_update" whose "_meta"."tovan"."activeRunId" is the run id, or null.
async::Task<std::expected<void, acp_protocol::Error>> send_active_run_status(const acp_protocol::ConnectionHandle& connection,
                                                               std::string session_id,
                                                               std::optional<std::string> run_id);

}  // namespace tovan::acp::server
