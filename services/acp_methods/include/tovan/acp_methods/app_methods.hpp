#pragma once
// The program's own app methods: list (the cached apps, or what one session's extensions
// offer now), export as a page, import from a page, delete an app the apps extension owns.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::app_methods {

// One handler per method, each decoding its own params.
async::Task<std::expected<Json, acp_protocol::Error>> apps_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> apps_export(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> apps_import(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> apps_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::app_methods
