#pragma once
// A session's options sent again when its provider's own session state changes (an
// external agent switching its effort selector): a watch per session feeds the server's
// channel of session ids, one listener per server sends the rebuilt options.

#include <memory>
#include <string>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/async/spawn.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::acp::server {

class AcpServerAgent;

// Subscribes the session to its provider's watch, when the provider has one.
void watch_provider_session_state(AcpServerAgent& server, const std::string& session_id, const agent::Agent& agent);

// Takes the server's channel (only the first call finds it) and starts the listener.
async::Task<void> start_effort_update_listener(std::shared_ptr<AcpServerAgent> server, acp_protocol::ConnectionHandle connection);

}  // namespace tovan::acp::server
