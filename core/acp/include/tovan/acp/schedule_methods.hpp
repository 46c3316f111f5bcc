#pragma once
// The program's own schedule methods over the scheduler of --enable-scheduler: list,
// create from a recipe, update, pause, unpause, delete, run now, the running job's
// inspection and kill, and the sessions a job's runs made.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::schedule_methods {

// None when the method is not a schedule method. Without a scheduler every one is
// -32601 "Scheduled recipe execution is not enabled", after its params decoded.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request,
                                                               SharedServerState server);

}  // namespace tovan::acp::server::schedule_methods
