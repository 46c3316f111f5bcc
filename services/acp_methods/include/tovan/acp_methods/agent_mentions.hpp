#pragma once
// "_tovan/unstable/agent-mentions/list": the agents and recipes a prompt can mention with
// "@": the sub-recipes of the session's recipe first, then the sources discovered for the
// folder; the first of a name wins.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::agent_mentions {

// "_tovan/unstable/agent-mentions/list".
async::Task<std::expected<Json, acp_protocol::Error>> agent_mentions_list(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::agent_mentions
