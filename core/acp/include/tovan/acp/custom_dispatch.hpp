#pragma once
// The path of every request that no standard route takes: the program's own methods
// (names beginning with "_tovan/unstable/") that exist so far, and "Method not found"
// for every other name.

#include <memory>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::custom_dispatch {

// Answers the request itself; a failure is logged and sent as the error answer.
async::Task<void> run_custom_request(IncomingRequest request, SharedServerState server);

}  // namespace tovan::acp::server::custom_dispatch
