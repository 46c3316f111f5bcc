#pragma once
// The router of one ACP connection: every incoming message passes it, one at a time.
// Standard methods go to their routes in a fixed order (a route takes a message of its
// kind whose method matches exactly), "quit" cancels the connection's quit token,
// answers go to the operation waiting for them, notifications no route takes are logged
// and dropped, and every other request takes the custom-method path.
//
// Routed so far: "initialize", "authenticate", "session/prompt", "session/cancel",
// "session/delete" and "session/close"; the other session methods take the custom-method
// path until their handlers exist.

#include <optional>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server {

// `quit` is the connection's quit token, when it has one (standard input and output).
async::Task<std::expected<void, Error>> handle_incoming_dispatch(Incoming message, ConnectionHandle connection,
                                                                 std::shared_ptr<AcpServerAgent> server,
                                                                 std::optional<async::CancellationSource> quit);

// The router bound to one server agent, as the connection's handler.
[[nodiscard]] Handler dispatch_handler(std::shared_ptr<AcpServerAgent> server,
                                       std::optional<async::CancellationSource> quit);

}  // namespace tovan::acp::server
