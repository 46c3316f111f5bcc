#pragma once
// The program's own methods on one stored session: rename, archive and unarchive, info,
// project, conversation truncation, working folder, system prompt, export, share and
// import.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::session_methods {

// None when the method is not one of these; params that do not decode are -32602 with
// the decoder's text as data, and nothing is changed.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::session_methods
