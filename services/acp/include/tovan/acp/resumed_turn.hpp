#pragma once
// The pick-up of a loaded session's waiting tool confirmations. With the state machine
// on, the interrupted turn resumes under a run of its own ("resume_" + UUID), announced
// as the session's active run and streamed to the client by a task of the connection;
// the confirmations are asked again on that run's token. Without it they are only asked
// again, and an answer is recorded in the session for its next turn.

#include <memory>
#include <string>
#include <vector>

#include <tovan/acp/server_agent.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::acp::server {

// `messages` are the session's as loaded; fails when the run cannot be registered,
// announced or started, or a permission request cannot be sent.
async::Task<std::expected<void, acp_protocol::Error>> pick_up_tool_confirmations(std::shared_ptr<AcpServerAgent> server,
                                                                   acp_protocol::ConnectionHandle connection,
                                                                   std::string session_id,
                                                                   std::shared_ptr<agent::Agent> agent,
                                                                   const std::vector<conversation::Message>& messages);

}  // namespace tovan::acp::server
