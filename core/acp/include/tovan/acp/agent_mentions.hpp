#pragma once
// "_tovan/unstable/agent-mentions/list": the agents and recipes a prompt can mention with
// "@": the sub-recipes of the session's recipe first, then the sources discovered for the
// folder; the first of a name wins.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::agent_mentions {

// The answer of the method; none for any other method.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::agent_mentions
