#pragma once
// An extension's request for user input during a turn, put to the ACP client as an
// "elicitation/create" form. The turn does not wait: the client's answer reaches the
// waiting tool call whenever it comes. Where the client cannot be asked the request is
// cancelled at once.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::acp::server {

// Fails only for a requested schema no form can be made of (after cancelling it): -32603
// with "Failed to parse ACP elicitation schema: <reason>".
async::Task<std::expected<void, acp_protocol::Error>> handle_elicitation(AcpServerAgent& server, std::shared_ptr<agent::Agent> agent,
                                                           const acp_protocol::ConnectionHandle& connection,
                                                           const std::string& session_id,
                                                           const conversation::Elicitation& item,
                                                           std::optional<Json> meta);

}  // namespace tovan::acp::server
