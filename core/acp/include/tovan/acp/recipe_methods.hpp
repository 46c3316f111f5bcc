#pragma once
// The program's own recipe methods: conversions between the wire record, link text,
// recipe file text and YAML, the hidden-character scan, and the recipe library (list,
// save, delete, slash-command binding, cron schedule).

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::recipe_methods {

// None when the method is not a recipe method. Params that do not decode are -32602
// with the decoder's text, checked before any file is read or written.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request,
                                                               SharedServerState server);

}  // namespace tovan::acp::server::recipe_methods
