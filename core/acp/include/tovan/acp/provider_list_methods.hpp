#pragma once
// What a client's provider screens show: every registered provider with its keys, setup
// steps and model inventory (`providers/list`), and what is known of one model, its limits
// and prices (`providers/canonical-model-info`). Both only read.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::provider_list_methods {

// None when `method` (after the providers prefix) is neither.
async::Task<std::optional<std::expected<Value, Error>>> route(std::string_view method, const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::provider_list_methods
