#pragma once
// The program's own methods on a session's tools and resources:
// "_tovan/unstable/tools/list", "_tovan/unstable/tools/permissions/set" (the user's
// per-tool levels in permission.yaml), "_tovan/unstable/tools/call" (an MCP app's direct
// call, outside any turn) and "_tovan/unstable/resources/read".

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::tool_methods {

// One handler per method, each decoding its own params.
async::Task<std::expected<Json, acp_protocol::Error>> tools_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> tools_permissions_set(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> tools_call(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> resources_read(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::tool_methods
