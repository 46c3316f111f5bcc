/*
 * Takes each incoming ACP message from a connection and gets it to the code that answers it.
 * dispatch_handler binds the server and an optional quit source into a handler, which starts
 * handle_incoming_dispatch for a message; that offers the message to the routes in kRoutes one by
 * one and passes it to fallback if none claims it. A route decodes the params and, for most
 * methods, spawns a task coroutine that calls the server and answers through the Responder.
 * Initialize, authenticate and cancel finish inside the dispatch itself. Server errors go to the
 * client, while decode and spawn failures return to the caller of the dispatch.
 */
#include "tovan/acp/dispatch.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp/config_switch.hpp>
#include <tovan/acp/custom_dispatch.hpp>
#include <tovan/acp/effort_updates.hpp>
#include <tovan/acp/prompt_turn.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/acp_protocol/session_records.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server {

namespace {

constexpr std::string_view target = "tovan::acp::server::dispatch";
constexpr std::string_view server_target = "tovan::acp::server";

using Routed = std::expected<void, Error>;

// What one route makes of a message: not its business, or handled / failed.
using RouteAnswer = std::optional<Routed>;

// Spells out a success value. A plain co_return {} in a route would build an empty RouteAnswer
// instead, which means "not my message" and would send the message on to later routes.
Routed handled() { return {}; }

// Yields a pointer into m, or null when m is another kind of message or has another method name.
// The pointer is good only while m lives, so anything a spawned task needs has to be copied out of
// it.
const IncomingRequest* request_named(const Incoming& m, std::string_view method) {
  const auto* r = std::get_if<IncomingRequest>(&m);
  return r && r->method == method ? r : nullptr;
}

// The kind of message counts as well as the name: a "session/cancel" that arrives as a request
// gets null here, passes all the routes and ends up as a custom request in fallback.
const IncomingNotification* notification_named(const Incoming& m, std::string_view method) {
  const auto* n = std::get_if<IncomingNotification>(&m);
  return n && n->method == method ? n : nullptr;
}

// Answered within the dispatch, not in a spawned task, so the reply has been handed to the
// responder before this dispatch returns.
async::Task<RouteAnswer> route_initialize(const Incoming& m, const ConnectionHandle&,
                                          const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::initialize);
  if (!r) co_return std::nullopt;
  auto request = decode_params<InitializeRequest>(r->params);
  // The error is wrapped in a filled RouteAnswer, so bad params end the routing here and the
  // message is not offered to the remaining routes. The same holds for each route below.
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await server->initialize(std::move(*request));
  Value result = answer.to_value();
  co_return co_await r->responder.respond(std::move(result));
}

// Decoding checks the shape of the params; no server state is read or changed, and the answer is
// an empty object.
async::Task<RouteAnswer> route_authenticate(const Incoming& m, const ConnectionHandle&,
                                            const std::shared_ptr<AcpServerAgent>&) {
  const auto* r = request_named(m, method::authenticate);
  if (!r) co_return std::nullopt;
  auto request = decode_params<AuthenticateRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  Value empty = Value::object();
  co_return co_await r->responder.respond(std::move(empty));
}

// Looks first for an active run of the session and cancels it. Without one, it looks the session
// up only to decide whether to log a warning. Each outcome counts as handled, because a
// notification has no answer that could carry an error.
async::Task<RouteAnswer> route_cancel(const Incoming& m, const ConnectionHandle&,
                                      const std::shared_ptr<AcpServerAgent>& shared) {
  AcpServerAgent& server = *shared;
  const auto* n = notification_named(m, method::session_cancel);
  if (!n) co_return std::nullopt;
  auto request = decode_params<CancelNotification>(n->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  log::debug(server_target, "cancel request", {{"args", json::write(request->to_value())}});
  const std::string& session_id = request->session_id;
  // Holds a copy of the run's cancellation source, so that cancel() is called after the guard is
  // gone. Code that reacts to the cancel may then lock active_runs itself without waiting on this
  // coroutine.
  std::optional<async::CancellationSource> run;
  {
    auto guard = co_await server.active_runs->mutex.lock();
    if (auto it = server.active_runs->value.find(session_id); it != server.active_runs->value.end()) {
      run = it->second.cancel_token;
    }
  }
  if (run) {
    log::info(server_target, "prompt cancelled", {{"session_id", session_id}});
    run->cancel();
    co_return handled();
  }
  bool known = false;
  {
    // The active_runs guard ended with its block above, so the two mutexes are never held together
    // here and no lock order arises between them.
    auto guard = co_await server.sessions->mutex.lock();
    known = server.sessions->value.contains(session_id);
  }
  if (!known) log::warn(server_target, "cancel request for unknown session", {{"session_id", session_id}});
  co_return handled();
}

// The parameters are taken by value because the task can outlive the message and the dispatch that
// spawned it; they live in the coroutine frame, and the shared_ptr keeps the server alive until
// the answer is out.
async::Task<void> delete_task(std::shared_ptr<AcpServerAgent> server, DeleteSessionRequest request, Responder responder) {
  auto answer = co_await server->delete_session(std::move(request.session_id));
  if (answer) {
    (void)co_await responder.respond(std::move(*answer));
  } else {
    (void)co_await responder.respond_error(std::move(answer.error()));
  }
}

// Shows the pattern of the spawning routes: match the method, decode, then give the task its own
// server pointer, request and responder. The result covers only decoding and spawning; what the
// server makes of the request is reported by the task.
async::Task<RouteAnswer> route_delete(const Incoming& m, const ConnectionHandle& connection,
                                      const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_delete);
  if (!r) co_return std::nullopt;
  auto request = decode_params<DeleteSessionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // The request is local and can be moved, but the responder is copied, since r points into a
  // const message that the dispatch still owns.
  co_return connection.spawn(delete_task(server, std::move(*request), r->responder), "acp session/delete");
}

// Has no error branch, unlike delete_task: what close_session returns is sent as the answer as it
// stands.
async::Task<void> close_task(std::shared_ptr<AcpServerAgent> server, CloseSessionRequest request, Responder responder) {
  auto answer = co_await server->close_session(std::move(request.session_id));
  (void)co_await responder.respond(std::move(answer));
}

async::Task<RouteAnswer> route_close(const Incoming& m, const ConnectionHandle& connection,
                                     const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_close);
  if (!r) co_return std::nullopt;
  auto request = decode_params<CloseSessionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(close_task(server, std::move(*request), r->responder), "acp session/close");
}

// Gets its own copy of the connection besides the responder: the connection goes into the turn,
// while the responder stays here to send the one final answer or error once prompt has ended.
async::Task<void> prompt_task(std::shared_ptr<AcpServerAgent> server, PromptRequest request, Responder responder,
                              ConnectionHandle connection) {
  auto answer = co_await prompt(std::move(server), std::move(request), std::move(connection));
  if (answer) {
    (void)co_await responder.respond(std::move(*answer));
  } else {
    (void)co_await responder.respond_error(std::move(answer.error()));
  }
}

// The turn runs in a task, so cancels, permission answers and other sessions' requests
// are still routed while it streams.
async::Task<RouteAnswer> route_prompt(const Incoming& m, const ConnectionHandle& connection,
                                      const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_prompt);
  if (!r) co_return std::nullopt;
  auto request = decode_params<PromptRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(prompt_task(server, std::move(*request), r->responder, connection), "acp session/prompt");
}

// Works in a fixed order: create the session, answer, then send the setup notifications. An error
// from new_session ends the task after the error reply, so no notifications follow.
async::Task<void> new_session_task(std::shared_ptr<AcpServerAgent> server, NewSessionRequest request,
                                   Responder responder) {
  auto answer = co_await server->new_session(std::move(request));
  if (!answer) {
    (void)co_await responder.respond_error(std::move(answer.error()));
    co_return;
  }
  // Has to be read before the answer is moved into respond. The id exists only in the answer, as
  // the server has just created the session.
  std::string session_id = answer->at("sessionId").get<std::string>();
  // The setup notifications follow only an answer the client got.
  if (!co_await responder.respond(std::move(*answer))) co_return;
  co_await server->send_setup_notifications(std::move(session_id), "Failed to send ACP session setup notifications");
}

async::Task<RouteAnswer> route_new_session(const Incoming& m, const ConnectionHandle& connection,
                                           const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_new);
  if (!r) co_return std::nullopt;
  auto request = decode_params<NewSessionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(new_session_task(server, std::move(*request), r->responder), "acp session/new");
}

// Changes the mode on the server first, then tells the client twice: through a session update and
// through the answer. If the change fails, the client gets the error alone and no update.
async::Task<void> set_mode_task(std::shared_ptr<AcpServerAgent> server, ConnectionHandle connection,
                                SetSessionModeRequest request, Responder responder) {
  // The two ids are passed without a move because the update below is built from the same request.
  auto answer = co_await server->set_session_mode(request.session_id, request.mode_id);
  if (!answer) {
    (void)co_await responder.respond_error(std::move(answer.error()));
    co_return;
  }
  Value update{{"sessionId", request.session_id},
               {"update", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", request.mode_id}}}};
  // The client hears of the new mode before the answer; a connection that cannot send
  // gets no answer either.
  if (!co_await connection.notify(std::string(method::session_update), std::move(update))) co_return;
  (void)co_await responder.respond(std::move(*answer));
}

async::Task<RouteAnswer> route_set_mode(const Incoming& m, const ConnectionHandle& connection,
                                        const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_set_mode);
  if (!r) co_return std::nullopt;
  auto request = decode_params<SetSessionModeRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(set_mode_task(server, connection, std::move(*request), r->responder),
                             "acp session/set_mode");
}

// Follows the order of new_session_task, but takes the session id from the request, since the
// client names the session to load. A failure is logged as well as sent to the client.
async::Task<void> load_task(std::shared_ptr<AcpServerAgent> server, LoadSessionRequest request, Responder responder) {
  // Copied before the request is moved into load_session; both the error log and the setup
  // notifications need it afterwards.
  std::string session_id = request.session_id;
  // The server is also passed as an argument, which gives load_session a shared owner of the
  // object it runs on.
  auto answer = co_await server->load_session(std::move(request), server);
  if (!answer) {
    // The log line joins code, message and data. Code 7, message "bad" and data 1 give "7 bad: 1";
    // without data the text ends after the colon and space. It has to be built before the error is
    // moved into respond_error.
    const auto& e = answer.error();
    log::error(target, "ACP load_session failed",
               {{"session_id", session_id},
                {"error", fmt::format("{} {}: {}", e.code, e.message, e.data ? json::write(*e.data) : std::string())}});
    (void)co_await responder.respond_error(std::move(answer.error()));
    co_return;
  }
  if (!co_await responder.respond(std::move(*answer))) co_return;
  co_await server->send_setup_notifications(std::move(session_id), "Failed to send ACP session setup notifications");
}

async::Task<RouteAnswer> route_load(const Incoming& m, const ConnectionHandle& connection,
                                    const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_load);
  if (!r) co_return std::nullopt;
  auto request = decode_params<LoadSessionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(load_task(server, std::move(*request), r->responder), "acp session/load");
}

// The id sent on to the setup notifications is the one in the answer, so they concern the fork and
// not the session named in the request.
async::Task<void> fork_task(std::shared_ptr<AcpServerAgent> server, ForkSessionRequest request, Responder responder) {
  auto answer = co_await server->fork_session(std::move(request));
  if (!answer) {
    (void)co_await responder.respond_error(std::move(answer.error()));
    co_return;
  }
  std::string session_id = answer->at("sessionId").get<std::string>();
  if (!co_await responder.respond(std::move(*answer))) co_return;
  co_await server->send_setup_notifications(std::move(session_id),
                                            "Failed to send ACP forked session setup notifications");
}

async::Task<RouteAnswer> route_fork(const Incoming& m, const ConnectionHandle& connection,
                                    const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_fork);
  if (!r) co_return std::nullopt;
  auto request = decode_params<ForkSessionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(fork_task(server, std::move(*request), r->responder), "acp session/fork");
}

// Runs in up to five steps: set the option, build the update, notify, answer and, for "provider"
// alone, start an inventory refresh. A failure at any of the first four ends the task, so the
// refresh never starts for a change the client got no answer to.
async::Task<void> config_option_task(std::shared_ptr<AcpServerAgent> server, ConnectionHandle connection,
                                     SetSessionConfigOptionRequest request, Responder responder) {
  // These copies are made before the request is moved into set_config_option, as the update, the
  // log and the refresh below still use them.
  const std::string session_id = request.session_id;
  const std::string config_id = request.config_id;
  const std::string value_id = request.value_id.value_or("");
  auto changed = co_await server->set_config_option(std::move(request));
  if (!changed) {
    (void)co_await responder.respond_error(std::move(changed.error()));
    co_return;
  }
  auto update = co_await server->build_config_update(session_id);
  if (!update) {
    const auto& e = update.error();
    log::warn(target, "failed to build config update after config change",
              {{"session_id", session_id},
               {"config_id", config_id},
               {"error", fmt::format("{} {}: {}", e.code, e.message, e.data ? json::write(*e.data) : std::string())}});
    (void)co_await responder.respond_error(std::move(update.error()));
    co_return;
  }
  // The client hears of the options before the answer repeats them.
  if (!co_await connection.notify(std::string(method::session_update), std::move(update->notification))) co_return;
  // The update carries the options in two forms: the notification already sent and this list,
  // which becomes the "configOptions" of the answer.
  Value answer = Value::object();
  answer["configOptions"] = std::move(update->options);
  if (!co_await responder.respond(std::move(answer))) co_return;
  if (config_id == "provider") {
    // Uses the executor this task runs on and passes a shared_ptr and copies, so the refresh does
    // not depend on this coroutine's frame, which ends right after.
    config_switch::spawn_inventory_refresh(co_await boost::asio::this_coro::executor, server, session_id, value_id,
                                           connection);
  }
}

async::Task<RouteAnswer> route_config_option(const Incoming& m, const ConnectionHandle& connection,
                                             const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_set_config_option);
  if (!r) co_return std::nullopt;
  auto request = decode_params<SetSessionConfigOptionRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(config_option_task(server, connection, std::move(*request), r->responder),
                             "acp session/set_config_option");
}

async::Task<void> list_task(std::shared_ptr<AcpServerAgent> server, ListSessionsRequest request, Responder responder) {
  auto answer = co_await server->list_sessions(std::move(request));
  if (answer) {
    (void)co_await responder.respond(std::move(*answer));
  } else {
    (void)co_await responder.respond_error(std::move(answer.error()));
  }
}

async::Task<RouteAnswer> route_list(const Incoming& m, const ConnectionHandle& connection,
                                    const std::shared_ptr<AcpServerAgent>& server) {
  const auto* r = request_named(m, method::session_list);
  if (!r) co_return std::nullopt;
  auto request = decode_params<ListSessionsRequest>(r->params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return connection.spawn(list_task(server, std::move(*request), r->responder), "acp session/list");
}

// Takes what no route claimed: responses to requests sent from this side, notifications without a
// route, "quit", and requests with other method names. It owns the message, so it can move the
// request into a task.
async::Task<Routed> fallback(Incoming message, const ConnectionHandle& connection,
                             const std::shared_ptr<AcpServerAgent>& server,
                             const std::optional<async::CancellationSource>& quit) {
  if (auto* a = std::get_if<IncomingResponse>(&message)) {
    log::debug(target, "routing response",
               {{"method", a->method}, {"id", a->id.display()}, {"ok", a->outcome.has_value()}});
    // Done within the dispatch, so an operation waiting for this response is not held up by a
    // further task.
    co_return a->router.deliver();
  }
  if (auto* n = std::get_if<IncomingNotification>(&message)) {
    log::debug(target, "unhandled notification", {{"method", n->method}});
    // Logged and dropped as a success; a notification expects no reply, so there is nobody to send
    // an error to.
    co_return handled();
  }
  // Responses and notifications have returned above, which leaves a request. If Incoming gains
  // another alternative, it needs its own branch before this line, or std::get throws
  // std::bad_variant_access.
  auto& request = std::get<IncomingRequest>(message);
  // Without a quit source, "quit" has no special meaning and goes on to the custom requests like
  // other names.
  if (request.method == "quit" && quit) {
    Value empty = Value::object();
    auto answered = co_await request.responder.respond(std::move(empty));
    log::info(target, "ACP quit requested");
    // Comes after the answer, so that the shutdown it sets off cannot overtake the reply. It runs
    // even if the reply failed; that failure is still returned below.
    quit->cancel();
    log::info(target, "ACP quit shutdown signalled");
    co_return answered;
  }
  auto task = custom_dispatch::run_custom_request(std::move(request), server);
  co_return connection.spawn(std::move(task), "acp custom request");
}

using Route = async::Task<RouteAnswer> (*)(const Incoming&, const ConnectionHandle&,
                                             const std::shared_ptr<AcpServerAgent>&);

// Each standard method's route, in the order a message is offered to them; a message no
// route takes goes to the fallback.
constexpr Route kRoutes[] = {
    route_initialize,    // "initialize"
    route_authenticate,  // "authenticate"
    route_new_session,   // "session/new"
    route_load,          // "session/load"
    route_prompt,        // "session/prompt"
    route_cancel,        // "session/cancel", a notification
    route_config_option, // "session/set_config_option"
    route_set_mode,      // "session/set_mode"
    route_list,          // "session/list"
    route_delete,        // "session/delete"
    route_close,         // "session/close"
    route_fork,          // "session/fork"
};

}  // namespace

// Its parameters are by value, so the coroutine frame owns them across suspensions. The routes
// take references into this frame, which stay valid because each route is awaited before the next
// step.
async::Task<std::expected<void, Error>> handle_incoming_dispatch(Incoming message, ConnectionHandle connection,
                                                                 std::shared_ptr<AcpServerAgent> server,
                                                                 std::optional<async::CancellationSource> quit) {
  // After "quit" only answers still reach their waiting operations.
  if (quit && quit->is_cancelled() && !std::holds_alternative<IncomingResponse>(message)) co_return handled();

  // This and the listener start run for responses too, and before any route, so the server already
  // holds the connection when a handler first needs it.
  server->client_connection.set(connection);
  co_await start_effort_update_listener(server, connection);

  // Stops at the first filled answer, be it success or error. For "session/close", ten routes
  // return nullopt, route_close answers as the eleventh and route_fork is not asked.
  for (const Route route : kRoutes) {
    RouteAnswer answer = co_await route(message, connection, server);
    if (answer) co_return std::move(*answer);
  }
  // The message may be moved only here, after the last route has looked at it.
  co_return co_await fallback(std::move(message), connection, server, quit);
}

// The handler can be called many times, so it keeps its server and quit source and passes copies
// into each dispatch. The copied quit sources must share one cancelled state, as a "quit" in one
// dispatch has to be seen by the next.
Handler dispatch_handler(std::shared_ptr<AcpServerAgent> server, std::optional<async::CancellationSource> quit) {
  return [server = std::move(server), quit = std::move(quit)](Incoming message, ConnectionHandle connection) {
    return handle_incoming_dispatch(std::move(message), std::move(connection), server, quit);
  };
}

}  // namespace tovan::acp::server
