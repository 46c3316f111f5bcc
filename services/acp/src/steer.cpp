/*
 * Adds a user message to a run that is already in progress, without starting a new one. The
 * request must name the run it means, and the message goes into that agent's steering queue for
 * the session. The client is then told of the queued message, and the answer carries the same run
 * and message ids.
 */
#include "tovan/acp/steer.hpp"

#include <tovan/acp/prompt_message.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/os/random.hpp>

namespace tovan::acp::server {

async::Task<std::expected<Json, acp_protocol::Error>> steer(AcpServerAgent& server, acp_protocol::SteerSessionRequest request) {
  if (request.prompt.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("prompt must not be empty")));
  if (request.expected_run_id.empty()) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("expectedRunId must not be empty")));
  }
  std::optional<ActiveRun> run = server.active_runs->find(request.session_id);
  if (!run) co_return std::unexpected(acp_protocol::invalid_params(Json("no active run to steer")));
  // The run may have changed since the client last looked. The error data carries both ids, so the
  // client can tell which run is active now.
  if (run->run_id != request.expected_run_id) {
    Json data = Json::object();
    data["message"] = "expected active run id `" + request.expected_run_id + "` but found `" + run->run_id + "`";
    data["expectedRunId"] = request.expected_run_id;
    data["actualRunId"] = run->run_id;
    co_return std::unexpected(acp_protocol::invalid_params(std::move(data)));
  }
  const std::string run_id = run->run_id;
  std::shared_ptr<agent::Agent> agent = std::move(run->agent);
  conversation::Message message = prompt_to_message(request.prompt);
  // A prompt with entries can still convert to a message without content, so the earlier check for
  // an empty prompt is not enough.
  if (message.content.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("prompt must contain steerable content")));
  const std::string message_id = "steer_" + os::uuid_v4();
  // Set before the push, so the queued message, the notification and the answer share one id.
  message.id = message_id;
  auto queue = co_await agent->steering_queue(request.session_id);
  co_await queue->push(std::move(message));
  // The message is queued by now, so a missing connection or a failed send does not change the
  // answer.
  if (const acp_protocol::ConnectionHandle* connection = server.client_connection.get()) {
    Json update = Json::object();
    update["sessionUpdate"] = "session_info_update";
    update["_meta"] = Json{{"tovan", Json{{"queuedSteer", Json{{"messageId", message_id}, {"runId", run_id}}}}}};
    (void)co_await send_session_update(*connection, request.session_id, std::move(update));
  }
  co_return acp_protocol::SteerSessionResponse{run_id, message_id}.to_value();
}

}  // namespace tovan::acp::server
