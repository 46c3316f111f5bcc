#pragma once
// The program's own schedule methods over the scheduler of --enable-scheduler: list,
// create from a recipe, update, pause, unpause, delete, run now, the running job's
// inspection and kill, and the sessions a job's runs made.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::schedule_methods {

// One handler per method. Without a scheduler every one is -32601 "Scheduled recipe
// execution is not enabled", after its params decoded.
async::Task<std::expected<Json, acp_protocol::Error>> schedules_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_sessions_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_create(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_pause(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_unpause(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_update(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_run_now(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_running_job_kill(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> schedules_running_job_inspect(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::schedule_methods
