/*
 * Picks up the tool calls that a stored conversation left unfinished, both confirmations still
 * waiting for an answer and calls that were answered but not run. When there is nothing to resume,
 * or the state machine is off, it only sends the open questions to the client. Otherwise it
 * registers a run, announces it, takes the session's turn permit and spawns a task on the
 * connection that forwards the agent's stream and clears the run at the end.
 */
#include "tovan/acp/resumed_turn.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/pending_confirmations.hpp>
#include <tovan/acp/permission_request.hpp>
#include <tovan/acp/prompt_turn.hpp>
#include <tovan/acp/reply_forwarding.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/random.hpp>

namespace tovan::acp::server {

namespace {

using Done = std::expected<void, acp_protocol::Error>;

// Stops at the first request that cannot be sent, so confirmations after it are not asked; an
// empty list succeeds without sending. The token is absent when there is no run whose cancellation
// could end the requests.
Done ask_again(const acp_protocol::ConnectionHandle& connection, const std::string& session_id,
               const std::shared_ptr<agent::Agent>& agent,
               const std::vector<conversation::ToolConfirmation>& pending,
               std::optional<async::CancellationSource> token) {
  for (const auto& confirmation : pending) {
    auto sent = request_tool_permission(connection, confirmation, PermissionContext{session_id, agent, token});
    if (!sent) return sent;
  }
  return {};
}

// Takes its arguments by value because the spawned task outlives the coroutine that started it.
async::Task<void> run_resumed_turn(std::shared_ptr<AcpServerAgent> server, acp_protocol::ConnectionHandle connection,
                                   std::string session_id, std::string run_id, std::shared_ptr<agent::Agent> agent,
                                   async::CancellationSource token, reply_stream::ReplyStream stream) {
  auto turn = co_await forward_reply_stream(*server, connection, session_id, agent, token, std::move(stream));
  if (turn) {
    auto usage = co_await update_usage_after_turn(*server, connection, session_id, agent);
    if (!usage) {
      log::warn(kLoadSessionLogTarget, "Failed to update usage after resumed ACP turn",
                {{"session_id", session_id}, {"error", usage.error().display()}});
    }
  }
  // Reached whether or not the turn succeeded, so a failed stream does not leave the run
  // registered. The run goes first and the status second, so a client that reacts to the status
  // finds no run in its way.
  co_await server->clear_active_run(session_id, run_id);
  if (auto cleared = co_await send_active_run_status(connection, session_id, std::nullopt); !cleared) {
    log::warn(kLoadSessionLogTarget, "Failed to clear resumed ACP run status",
              {{"session_id", session_id}, {"error", cleared.error().display()}});
  }
  if (!turn) {
    log::warn(kLoadSessionLogTarget, "Resumed ACP state-machine turn failed",
              {{"session_id", session_id}, {"error", turn.error().display()}});
  }
}

}  // namespace

async::Task<Done> pick_up_tool_confirmations(std::shared_ptr<AcpServerAgent> server, acp_protocol::ConnectionHandle connection,
                                             std::string session_id, std::shared_ptr<agent::Agent> agent,
                                             const std::vector<conversation::Message>& messages) {
  const auto pending = pending_tool_confirmations(messages);
  // With the state machine on, one pending confirmation is enough, and so is an answered call that
  // has not run while pending is empty. With it off the result is false in both cases.
  const bool resume = agent::state_machine_enabled() && (!pending.empty() || has_answered_unrun_tool_call(messages));
  if (!resume) {
    // Registered so that the answer is kept in the session rather than refused as stale.
    auto state = agent->coordinator()->session_state(session_id);
    for (const auto& confirmation : pending) state->register_request(confirmation.id);
    co_return ask_again(connection, session_id, agent, pending, std::nullopt);
  }

  const std::string run_id = "resume_" + os::uuid_v4();
  async::CancellationSource token;
  auto registered = co_await register_run(*server, session_id, run_id, token, agent);
  if (!registered) co_return registered;
  // Undone by hand instead of through give_up, which would send another status over the connection
  // that has just failed to carry one.
  if (auto announced = co_await send_active_run_status(connection, session_id, run_id); !announced) {
    co_await server->clear_active_run(session_id, run_id);
    co_return announced;
  }
  // Captures the locals by reference, so it must be awaited before this coroutine returns, as each
  // use below does. The token is cancelled first to stop a turn that was already spawned. A failed
  // status is ignored, because the caller needs the error that led here.
  auto give_up = [&](acp_protocol::Error error) -> async::Task<Done> {
    token.cancel();
    co_await server->clear_active_run(session_id, run_id);
    (void)co_await send_active_run_status(connection, session_id, std::nullopt);
    co_return std::unexpected(std::move(error));
  };

  auto permit = agent->coordinator()->try_begin_turn(session_id);
  if (!permit) {
    co_return co_await give_up(
        acp_protocol::internal_error(Json("Failed to resume pending tool confirmation: " + permit.error().message())));
  }
  // The turn waits for these answers first; with none pending it runs the answered calls at once.
  for (const auto& confirmation : pending) permit->state()->register_request(confirmation.id);
  agent::SessionConfig config;
  config.id = session_id;
  // Gives the permit away, so the confirmations have to be registered through it before this call.
  auto stream = co_await agent->resume_state_machine_turn(std::move(config), token.token(), std::move(*permit),
                                                          pending.empty());
  auto spawned = connection.spawn(
      run_resumed_turn(server, connection, session_id, run_id, agent, token, std::move(stream)), "acp resumed turn");
  if (!spawned) co_return co_await give_up(std::move(spawned.error()));
  // Runs after the spawn, so on failure give_up has to cancel a turn that may already be running;
  // the token is shared with it.
  if (auto asked = ask_again(connection, session_id, agent, pending, token); !asked) {
    co_return co_await give_up(std::move(asked.error()));
  }
  // Success means that the turn was started and the questions were sent; how the turn ends is only
  // logged by run_resumed_turn.
  co_return Done{};
}

}  // namespace tovan::acp::server
