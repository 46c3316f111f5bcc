#pragma once
// "_tovan/unstable/diagnostics/get": the diagnostics report of one session at level
// summary or full, the same report `tovan session diagnostics` writes, with the
// configuration file's secrets masked.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::diagnostics_method {

// "_tovan/unstable/diagnostics/get".
async::Task<std::expected<Json, acp_protocol::Error>> diagnostics_get(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::diagnostics_method
