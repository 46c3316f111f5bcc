#pragma once
// The methods that answer from the built-in catalogues: the hosted services of one request
// engine, the custom-provider form of one service, and the guided set-up entries of the
// registered provider kinds.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/acp_protocol/errors.hpp>

namespace tovan::acp_methods::provider_catalog_methods {


// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> catalog_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> setup_catalog_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> catalog_template(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::provider_catalog_methods
