#pragma once
// The program's own app methods: list (the cached apps, or what one session's extensions
// offer now), export as a page, import from a page, delete an app the apps extension owns.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::app_methods {

// None when the method is not one of these.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::app_methods
