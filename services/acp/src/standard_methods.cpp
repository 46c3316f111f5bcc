/*
 * Answers the protocol's standard requests, mostly by passing each one to the shared server state
 * and wrapping what comes back as a Reply. Besides its result, a Reply can carry a notification
 * for the client in update_first and a follow-up task in after. Setting up a session uses after
 * for its setup notifications, while changing a mode or an option uses update_first to announce
 * the new value. Errors travel back as the unexpected side of MethodAnswer. Several handlers move
 * the request into the server call, so whatever they need later is copied out beforehand.
 */
#include "tovan/acp/standard_methods.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp/config_switch.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/prompt_turn.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server::standard_methods {

namespace {

// Builds one log line from an error. Without data the text still ends in a colon and a space,
// since an empty string fills the last place.
std::string describe(const acp_protocol::Error& e) {
  return fmt::format("{} {}: {}", e.code, e.message, e.data ? json::write(*e.data) : std::string());
}

// Turns a server result into a method answer: an error leaves through the macro, and a value
// becomes the reply's result.
MethodAnswer answer_with(std::expected<Json, acp_protocol::Error> answer) {
  TOVAN_TRY_VOID(answer);
  return Reply{.result = std::move(*answer)};
}

// The server handle and session id are held by value because this task runs after the handler that
// made it has finished. The warning is just a view, so it must point at text that lives at least
// as long; the callers here pass string literals.
async::Task<void> send_setup(SharedServerState server, std::string session_id, std::string_view warning) {
  co_await server->send_setup_notifications(std::move(session_id), warning);
}

// The setup notifications follow only an answer the client got.
Reply with_setup(SharedServerState server, SessionSetupAnswer answer, std::string session_id,
                 std::string_view warning) {
  Json result = answer.to_value();
  return Reply{.result = std::move(result), .after = send_setup(std::move(server), std::move(session_id), warning)};
}

// Runs as a reply's after task. The refresh is spawned on the executor this coroutine runs on and
// is not awaited, so the task ends without waiting for the inventory.
async::Task<void> refresh_provider_inventory(SharedServerState server, std::string session_id, std::string provider_id,
                                             acp_protocol::ConnectionHandle connection) {
  const auto executor = co_await boost::asio::this_coro::executor;
  config_switch::spawn_inventory_refresh(executor, std::move(server), std::move(session_id), std::move(provider_id),
                                         std::move(connection));
}

}  // namespace

async::Task<MethodAnswer> initialize(MethodCall call, acp_protocol::InitializeRequest request) {
  auto answer = co_await call.server->initialize(std::move(request));
  co_return Reply{.result = answer.to_value()};
}

async::Task<MethodAnswer> authenticate(MethodCall, acp_protocol::AuthenticateRequest) { co_return Reply{}; }

async::Task<MethodAnswer> session_cancel(MethodCall call, acp_protocol::CancelNotification request) {
  AcpServerAgent& server = *call.server;
  log::debug(kLogTarget, "cancel request", {{"args", json::write(request.to_value())}});
  const std::string& session_id = request.session_id;
  // Cancelling signals the run's token and answers at once, without waiting for the prompt to
  // stop.
  if (std::optional<ActiveRun> run = server.active_runs->find(session_id)) {
    log::info(kLogTarget, "prompt cancelled", {{"session_id", session_id}});
    run->cancel_token.cancel();
    co_return Reply{};
  }
  // A known session with nothing running is an ordinary case and gets the same empty reply without
  // a warning. An unknown id is logged but is not an error for the client either.
  if (!server.sessions->contains(session_id)) log::warn(kLogTarget, "cancel request for unknown session", {{"session_id", session_id}});
  co_return Reply{};
}

async::Task<MethodAnswer> session_new(MethodCall call, acp_protocol::NewSessionRequest request) {
  TOVAN_CO_TRY(auto answer, co_await call.server->new_session(std::move(request)));
  // Copied out before the answer is moved into with_setup. An answer without an id yields an empty
  // string here.
  std::string session_id = answer.session_id.value_or("");
  co_return with_setup(call.server, std::move(answer), std::move(session_id),
                       "Failed to send ACP session setup notifications");
}

async::Task<MethodAnswer> session_load(MethodCall call, acp_protocol::LoadSessionRequest request) {
  // The request is moved into load_session below, yet the id is still needed for the error log and
  // for the setup notifications.
  std::string session_id = request.session_id;
  auto answer = co_await call.server->load_session(std::move(request), call.server);
  if (!answer) {
    log::error(kDispatchLogTarget, "ACP load_session failed", {{"session_id", session_id}, {"error", describe(answer.error())}});
    co_return std::unexpected(std::move(answer.error()));
  }
  co_return with_setup(call.server, std::move(*answer), std::move(session_id),
                       "Failed to send ACP session setup notifications");
}

async::Task<MethodAnswer> session_fork(MethodCall call, acp_protocol::ForkSessionRequest request) {
  TOVAN_CO_TRY(auto answer, co_await call.server->fork_session(std::move(request)));
  std::string session_id = answer.session_id.value_or("");
  co_return with_setup(call.server, std::move(answer), std::move(session_id),
                       "Failed to send ACP forked session setup notifications");
}

async::Task<MethodAnswer> session_prompt(MethodCall call, acp_protocol::PromptRequest request) {
  auto answer = co_await prompt(call.server, std::move(request), call.connection);
  co_return answer_with(std::move(answer));
}

async::Task<MethodAnswer> session_set_mode(MethodCall call, acp_protocol::SetSessionModeRequest request) {
  // A refused mode change returns here, so no update announces a mode that was not set. The
  // request is not moved, which keeps both ids usable for the notification below.
  TOVAN_CO_TRY(auto answer, co_await call.server->set_session_mode(request.session_id, request.mode_id));
  Json update{{"sessionId", request.session_id},
               {"update", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", request.mode_id}}}};
  co_return Reply{.result = std::move(answer), .update_first = std::move(update)};
}

async::Task<MethodAnswer> session_set_config_option(MethodCall call, acp_protocol::SetSessionConfigOptionRequest request) {
  const SharedServerState& server = call.server;
  // These three copies must be made before set_config_option takes the request: the session id
  // builds the update, the config id picks the follow-up, and the value id names the new provider.
  std::string session_id = request.session_id;
  const std::string config_id = request.config_id;
  std::string value_id = request.value_id.value_or("");
  TOVAN_CO_TRY([[maybe_unused]] auto&& changed, co_await server->set_config_option(std::move(request)));
  // Built after the change has succeeded, so that the options are read from the state that now
  // holds.
  auto update = co_await server->build_config_update(session_id);
  if (!update) {
    log::warn(kDispatchLogTarget, "failed to build config update after config change",
              {{"session_id", session_id}, {"config_id", config_id}, {"error", describe(update.error())}});
    co_return std::unexpected(std::move(update.error()));
  }
  // The answer repeats the options the notification carried.
  Reply reply{.update_first = std::move(update->notification)};
  reply.result["configOptions"] = std::move(update->options);
  // Of the options, just the provider one starts an inventory refresh, with the chosen value
  // serving as the provider id. The moves are fine here because the update has already been built
  // from session_id.
  if (config_id == "provider") {
    reply.after = refresh_provider_inventory(server, std::move(session_id), std::move(value_id), call.connection);
  }
  co_return reply;
}

async::Task<MethodAnswer> session_list(MethodCall call, acp_protocol::ListSessionsRequest request) {
  auto answer = co_await call.server->list_sessions(std::move(request));
  co_return answer_with(std::move(answer));
}

async::Task<MethodAnswer> session_delete(MethodCall call, acp_protocol::DeleteSessionRequest request) {
  auto answer = co_await call.server->delete_session(std::move(request.session_id));
  co_return answer_with(std::move(answer));
}

async::Task<MethodAnswer> session_close(MethodCall call, acp_protocol::CloseSessionRequest request) {
  auto answer = co_await call.server->close_session(std::move(request.session_id));
  co_return Reply{.result = std::move(answer)};
}

namespace {

// Does nothing until the reply's after step runs it, so the shutdown signal comes after the
// attempt to answer and not while the handler is still working.
async::Task<void> signal_quit(async::CancellationSource quit) {
  log::info(kDispatchLogTarget, "ACP quit requested");
  quit.cancel();
  log::info(kDispatchLogTarget, "ACP quit shutdown signalled");
  co_return;
}

}  // namespace

async::Task<MethodAnswer> quit(MethodCall call) {
  // A call that carries no quit source is answered as if the method did not exist.
  if (!call.quit) co_return std::unexpected(method_not_found_for("quit"));
  // A quit whose answer cannot be written still ends the program.
  co_return Reply{.after = signal_quit(*call.quit), .after_even_unsent = true};
}

}  // namespace tovan::acp::server::standard_methods
