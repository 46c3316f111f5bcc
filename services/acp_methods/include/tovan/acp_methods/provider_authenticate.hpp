#pragma once
// Signing a provider in for an ACP client: Hugging Face through its browser flow, any
// other provider through its own sign-in when one of its keys is an OAuth one. Answers
// like a configuration change: the status read afterwards and a refresh started.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::provider_authenticate {

// "_tovan/unstable/providers/config/authenticate".
async::Task<std::expected<Json, acp_protocol::Error>> providers_config_authenticate(const acp_protocol::IncomingRequest& request,
                                                                       SharedServerState server);

}  // namespace tovan::acp_methods::provider_authenticate
