#pragma once
// The program's own methods on extensions: the ones kept in config.yaml
// ("_tovan/unstable/config/extensions/list|add|remove|set-enabled") and those of one live
// session ("_tovan/unstable/session/extensions/list|add|remove").

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::extension_methods {

// The answer of an extension method; none when the method is not one of them.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::extension_methods
