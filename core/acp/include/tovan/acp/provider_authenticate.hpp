#pragma once
// Signing a provider in for an ACP client: Hugging Face through its browser flow, any
// other provider through its own sign-in when one of its keys is an OAuth one. Answers
// like a configuration change: the status read afterwards and a refresh started.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::provider_authenticate {

// None when `method` (the part after the providers prefix) is not this one.
async::Task<std::optional<std::expected<Value, Error>>> route(std::string_view method, const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::provider_authenticate
