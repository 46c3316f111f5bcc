#pragma once
// The program's own configuration methods: single keys read (secrets masked), written and
// removed, the whole configuration read; the default provider and model; the five
// checked preferences. "TOVAN_PROVIDER", "active_provider" and "TOVAN_MODEL" stand for
// the active provider and its model and go through the provider bookkeeping.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::config_methods {

// None when the method is not one of these (the configured extensions and prompts have
// their own methods).
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::config_methods
