#pragma once
// The program's own app methods: list (the cached apps, or what one session's extensions
// offer now), export as a page, import from a page, delete an app the apps extension owns.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::app_methods {

// One handler per method, each decoding its own params.
async::Task<std::expected<Value, Error>> apps_list(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> apps_export(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> apps_import(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> apps_delete(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::app_methods
