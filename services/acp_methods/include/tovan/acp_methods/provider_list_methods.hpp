#pragma once
// What a client's provider screens show: every registered provider with its keys, setup
// steps and model inventory (`providers/list`), and what is known of one model, its limits
// and prices (`providers/canonical-model-info`). Both only read.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::provider_list_methods {

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> providers_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> providers_canonical_model_info(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::provider_list_methods
