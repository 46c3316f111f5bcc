#pragma once
// The program's own methods on a session's tools and resources:
// "_tovan/unstable/tools/list", "_tovan/unstable/tools/permissions/set" (the user's
// per-tool levels in permission.yaml), "_tovan/unstable/tools/call" (an MCP app's direct
// call, outside any turn) and "_tovan/unstable/resources/read".

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::tool_methods {

// The answer of a tool or resource method; none when the method is not one of them.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::tool_methods
