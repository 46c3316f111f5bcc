#pragma once
// A provider's configuration fields and the stored provider secrets over ACP: fields are
// read with secrets masked, saved and deleted (plain keys in config.yaml, secret keys in
// the secret store); the secrets overview names where each credential lives and whether
// it is set, never its value.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::provider_config_methods {

// `method` is the name after "_tovan/unstable/providers/"; none when it is not one of these.
async::Task<std::optional<std::expected<Value, Error>>> route(std::string_view method, const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::provider_config_methods
