#pragma once
// The program's own schedule methods over the scheduler of --enable-scheduler: list,
// create from a recipe, update, pause, unpause, delete, run now, the running job's
// inspection and kill, and the sessions a job's runs made.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::schedule_methods {

// One handler per method. Without a scheduler every one is -32601 "Scheduled recipe
// execution is not enabled", after its params decoded.
async::Task<std::expected<Value, Error>> schedules_list(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_sessions_list(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_create(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_delete(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_pause(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_unpause(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_update(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_run_now(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_running_job_kill(const IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Value, Error>> schedules_running_job_inspect(const IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp::server::schedule_methods
