#pragma once
// The router of one ACP connection: every incoming message passes it, one at a time, on
// `tovan acp` and `tovan serve` alike. A request or notification goes to the row of the
// method table (method_table.hpp) that holds its method and its kind; a request no row
// takes is "Method not found", such a notification is logged and dropped. Answers go to
// the operation waiting for them.

#include <optional>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server {

// `quit` is the connection's quit token, when it has one (standard input and output).
async::Task<std::expected<void, acp_protocol::Error>> handle_incoming_dispatch(acp_protocol::Incoming message, acp_protocol::ConnectionHandle connection,
                                                                 std::shared_ptr<AcpServerAgent> server,
                                                                 std::optional<async::CancellationSource> quit);

// The router bound to one server agent, as the connection's handler.
[[nodiscard]] acp_protocol::Handler dispatch_handler(std::shared_ptr<AcpServerAgent> server,
                                       std::optional<async::CancellationSource> quit);

}  // namespace tovan::acp::server
