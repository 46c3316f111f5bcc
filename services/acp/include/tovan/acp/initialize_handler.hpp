#pragma once
// The agent's side of the handshake; `AcpServerAgent::initialize` is the handler.

#include <tovan/acp_protocol/initialize.hpp>

namespace tovan::acp::server {

// {"tovan": {"recipeParameterScopes": {}}}, the program's own agent capabilities; a new
// object on every call.
[[nodiscard]] Json agent_capabilities_meta();

// The answer every connection gets, with the client's protocol version echoed: there is
// no negotiation.
[[nodiscard]] acp_protocol::InitializeResponse initialize_response(std::uint16_t protocol_version);

}  // namespace tovan::acp::server
