#pragma once
// A provider's configuration fields and the stored provider secrets over ACP: fields are
// read with secrets masked, saved and deleted (plain keys in config.yaml, secret keys in
// the secret store); the secrets overview names where each credential lives and whether
// it is set, never its value.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::provider_config_methods {

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> providers_config_read(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_config_save(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_config_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_secrets_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_secrets_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::provider_config_methods
