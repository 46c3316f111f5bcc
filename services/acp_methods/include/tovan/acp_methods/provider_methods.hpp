#pragma once
// The program's own provider methods: custom providers (create, read, update, delete),
// configuration status, model-inventory refresh and listing, supported models, the
// readiness check, configuration fields and stored secrets. No answer carries a stored
// secret: reads mask it, listings say only where it is and whether it is set.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::provider_methods {

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> providers_custom_create(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_custom_read(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_custom_update(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_custom_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_inventory_refresh(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_config_status(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_supported_models_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_readiness_check(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::provider_methods
