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

// One handler per method.
async::Task<std::expected<Value, Error>> providers_config_read(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> providers_config_save(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> providers_config_delete(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> providers_secrets_list(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> providers_secrets_delete(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::provider_config_methods
