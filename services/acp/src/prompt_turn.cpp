/*
 * Carries one prompt from request to answer. prompt finds the session's agent, registers a run,
 * lets run_registered_turn announce it and forward the reply, then ends the run, withdraws the
 * announcement and sends usage before answering. The run id ties registration, announcement and
 * removal together, and one cancellation token is shared by the registration, the guard and the
 * agent's reply. Failures inside the run come back in a RunOutcome instead of ending prompt
 * directly, so the run is closed in one place.
 */
#include "tovan/acp/prompt_turn.hpp"

#include <tovan/acp/prompt_message.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/acp/usage_updates.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/os/random.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/tokens/context_limit.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

using conversation::Message;

using Sent = std::expected<void, acp_protocol::Error>;

// A cell that was never set reads as false.
bool flag(const async::SetOnce<bool>& cell) {
  const bool* v = cell.get();
  return v && *v;
}

// Ends the run when the prompt handler lets go of it, however it ends: the token is
// cancelled and the entry removed when it is still this run.
class ActiveRunGuard {
public:
  ActiveRunGuard(std::shared_ptr<ActiveRuns> runs, std::string session_id, std::string run_id, async::CancellationSource token)
      : runs_(std::move(runs)), session_id_(std::move(session_id)), run_id_(std::move(run_id)), token_(std::move(token)) {}
  // A copy would cancel the token and end the run as soon as the first of the two was destroyed.
  ActiveRunGuard(const ActiveRunGuard&) = delete;
  ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;
  // This also covers a prompt coroutine destroyed while suspended, when the code after its
  // co_await never runs. A destructor cannot await, so the cleanup uses plain calls only.
  ~ActiveRunGuard() {
    token_.cancel();
    auto agent = runs_->finish_run(session_id_, run_id_);
    // There may be no entry left to finish, or one without an agent, so both are tested before the
    // agent is told.
    if (agent && *agent) (*agent)->forget_session_run(session_id_);
  }

private:
  std::shared_ptr<ActiveRuns> runs_;
  std::string session_id_;
  std::string run_id_;
  async::CancellationSource token_;
};

// The request's choice sits under "tovan" in the meta and wins whenever it is a boolean: false
// there gives false even if state_machine_enabled() is true. Any other shape is ignored and the
// general setting applies.
bool unrolled_loop(const std::optional<Json>& meta) {
  if (meta && meta->is_object()) {
    auto tovan = meta->find("tovan");
    if (tovan != meta->end() && tovan->is_object()) {
      auto flag_it = tovan->find("unrolledAgentLoop");
      if (flag_it != tovan->end() && flag_it->is_boolean()) return flag_it->get<bool>();
    }
  }
  return agent::state_machine_enabled();
}

// The local provider takes a while to load its model; the client is told why.
async::Task<Sent> send_local_model_notice(AcpServerAgent& server, const acp_protocol::ConnectionHandle& connection,
                                          const std::string& session_id, const agent::Agent& agent) {
  auto provider = agent.provider();
  // An agent without a provider is no failure here; there is simply nothing to announce.
  if (!provider || (*provider)->get_name() != "local") co_return Sent{};
  std::string model = "local model";
  auto config = co_await agent.resolve_model_config(session_id);
  // The generic wording stays when the model's configuration cannot be resolved or has no name, so
  // the notice is still sent.
  if (config && !config->model_name.empty()) model = config->model_name;
  co_return co_await send_status_notice(connection, flag(server.client_custom_notifications), session_id,
                                        "Loading local model " + model + "...");
}

// How a run's announcement is withdrawn once it ends: not at all (it was never made), at
// best (the turn failed already), or as part of the answer.
enum class Withdrawal { none, best_effort, checked };

// What the registered part of a turn came to: its end, none when it was cancelled before
// it started, or its failure.
struct RunOutcome {
  // Three cases share this field: an error, an empty optional for a turn that never started, and
  // the end of a turn that ran.
  std::expected<std::optional<TurnEnd>, acp_protocol::Error> turn;
  Withdrawal withdrawal = Withdrawal::checked;
};

RunOutcome failed(acp_protocol::Error error, Withdrawal withdrawal) { return RunOutcome{std::unexpected(std::move(error)), withdrawal}; }

// The turn while its run is registered: announced, the prompt handed to the agent, its
// reply forwarded. The caller ends the run whatever this comes to.
async::Task<RunOutcome> run_registered_turn(AcpServerAgent& server, const acp_protocol::ConnectionHandle& connection,
                                            const acp_protocol::PromptRequest& request, const std::string& run_id,
                                            const async::CancellationSource& token, const std::shared_ptr<agent::Agent>& agent) {
  const std::string& session_id = request.session_id;
  // The token can be cancelled between registration and this point. The agent is then not called,
  // and prompt answers "cancelled" without usage.
  if (token.is_cancelled()) co_return RunOutcome{.turn = std::optional<TurnEnd>()};
  auto announced = co_await send_active_run_status(connection, session_id, run_id);
  if (!announced) co_return failed(std::move(announced.error()), Withdrawal::none);
  auto notice = co_await send_local_model_notice(server, connection, session_id, *agent);
  // From here the announcement has gone out and must be withdrawn, but best_effort keeps this
  // error as the one the client receives.
  if (!notice) co_return failed(std::move(notice.error()), Withdrawal::best_effort);

  Message message = prompt_to_message(request.prompt);
  agent::SessionConfig config;
  config.id = session_id;
  auto stream = co_await agent->reply(std::move(message), std::move(config), token.token(), unrolled_loop(request.meta));
  if (!stream) {
    co_return failed(acp_protocol::internal_error(Json("Error getting agent reply: " + stream.error().message())),
                     Withdrawal::best_effort);
  }
  auto turn = co_await forward_reply_stream(server, connection, session_id, agent, token, std::move(*stream));
  if (!turn) co_return failed(std::move(turn.error()), Withdrawal::checked);
  co_return RunOutcome{.turn = std::optional<TurnEnd>(std::move(*turn))};
}

}  // namespace

async::Task<std::expected<void, acp_protocol::Error>> send_active_run_status(const acp_protocol::ConnectionHandle& connection,
                                                               std::string session_id,
                                                               std::optional<std::string> run_id) {
  Json update = Json::object();
  update["sessionUpdate"] = "session_info_update";
  // The key is always sent. A null activeRunId, as in {"tovan": {"activeRunId": null}}, is how the
  // client learns that the run is over.
  update["_meta"] = Json{{"tovan", Json{{"activeRunId", run_id ? Json(*run_id) : Json()}}}};
  co_return co_await send_session_update(connection, std::move(session_id), std::move(update));
}

async::Task<std::expected<void, acp_protocol::Error>> register_run(AcpServerAgent& server, std::string session_id,
                                                     std::string run_id, async::CancellationSource token,
                                                     std::shared_ptr<agent::Agent> agent) {
  // The session can have been closed while prompt was waiting for its agent, so this is checked
  // again right before registering.
  if (server.sessions->is_closed(session_id)) co_return std::unexpected(session_not_found(session_id));
  auto registered = server.active_runs->register_run(
      session_id, ActiveRun{std::move(run_id), std::move(token), std::move(agent)}, server.cancel_token);
  if (registered) co_return std::expected<void, acp_protocol::Error>{};
  // The registry refuses for one of two reasons: the server is shutting down, or the session
  // already has a run, whose id is then named so the client can steer it instead.
  if (registered.error().shutting_down) co_return std::unexpected(acp_protocol::invalid_request(Json("ACP is shutting down")));
  co_return std::unexpected(acp_protocol::invalid_params(
      Json("session already has active run `" + registered.error().running_id + "`; use _tovan/unstable/session/steer")));
}

async::Task<std::expected<session_record::Session, acp_protocol::Error>> update_usage_after_turn(AcpServerAgent& server,
                                                                            acp_protocol::ConnectionHandle connection,
                                                                            std::string session_id,
                                                                            std::shared_ptr<agent::Agent> agent) {
  // The session is read afresh after the turn, and this copy is also returned so that prompt can
  // take the answer's usage from the same state.
  auto stored = co_await server.session_manager->get_session(session_id, false);
  if (!stored) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to load session", stored.error().message));
  // Failing to get the tree's usage is tolerated: empty totals stand in for it below. A missing
  // session, provider, model or context limit is an error instead.
  auto tree = co_await server.session_manager->get_session_tree_usage(session_id);
  auto provider = agent->provider();
  if (!provider) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve session provider", provider.error().message()));
  }
  if (!stored->model_config) co_return std::unexpected(acp_protocol::internal_error(Json("Session has no model")));
  auto limit = co_await tokens::configured_context_limit(**provider, stored->model_config->model_name);
  if (!limit) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve context limit", limit.error().message()));
  }
  UsageUpdates updates = build_usage_updates(*stored, tree ? *tree : session::SessionTreeUsage{}, *limit);
  // The custom update goes out only when the client's flag is set, and before the protocol's own,
  // which is always sent.
  if (flag(server.client_custom_notifications)) {
    TOVAN_CO_TRY_VOID(co_await send_tovan_update(connection, session_id, std::move(updates.tovan)));
  }
  TOVAN_CO_TRY_VOID(co_await send_session_update(connection, session_id, std::move(updates.protocol)));
  co_return std::move(*stored);
}

async::Task<std::expected<Json, acp_protocol::Error>> prompt(std::shared_ptr<AcpServerAgent> server, acp_protocol::PromptRequest request,
                                                acp_protocol::ConnectionHandle connection) {
  const std::string session_id = request.session_id;
  // A fresh id for each prompt lets the cleanup tell this run from a later one in the same
  // session.
  const std::string run_id = "run_" + os::uuid_v4();
  async::CancellationSource token;

  TOVAN_CO_TRY(auto found, co_await server->get_session_agent(session_id));
  std::shared_ptr<agent::Agent> agent = std::move(found);

  TOVAN_CO_TRY_VOID(co_await register_run(*server, session_id, run_id, token, agent));
  // The guard is created only after registration succeeded, so a prompt refused because another
  // run is active leaves that run alone.
  ActiveRunGuard guard(server->active_runs, session_id, run_id, token);

  // The turn takes request, token and agent by reference; they live in this coroutine's frame,
  // which stays alive while the turn is awaited.
  auto running = run_registered_turn(*server, connection, request, run_id, token, agent);
  RunOutcome outcome = co_await std::move(running);
  // The one way out of a registered run: it ends, then its announcement is withdrawn.
  co_await server->clear_active_run(session_id, run_id);
  if (outcome.withdrawal != Withdrawal::none) {
    auto withdrawn = co_await send_active_run_status(connection, session_id, std::nullopt);
    // This comes before the turn's own result is looked at, so when a checked withdrawal fails,
    // its error is the one returned. A best-effort failure is dropped and the turn's error
    // follows.
    if (!withdrawn && outcome.withdrawal == Withdrawal::checked) co_return std::unexpected(std::move(withdrawn.error()));
  }
  TOVAN_CO_TRY(auto turn, std::move(outcome.turn));
  if (!turn) co_return acp_protocol::PromptResponse{.stop_reason = "cancelled"}.to_value();

  // An error while updating usage fails the whole prompt, even though the reply has already been
  // forwarded.
  TOVAN_CO_TRY(auto stored, co_await update_usage_after_turn(*server, connection, session_id, agent));

  // A turn cancelled after it started still passes through the usage update and reports usage;
  // only its stop reason is replaced by "cancelled".
  acp_protocol::PromptResponse answer{.stop_reason = turn->cancelled ? std::string("cancelled") : turn->stop_reason,
                                      .usage = prompt_usage(stored)};
  co_return answer.to_value();
}

}  // namespace tovan::acp::server
