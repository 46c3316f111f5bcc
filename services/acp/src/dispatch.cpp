/*
 * Takes each message from a client connection down one of three paths: a response goes to its
 * router, a notification runs its method without a reply, and a request runs its method and is
 * answered. Requests whose row says at_once are awaited in place; the others get a task spawned on
 * the connection, so a slow method does not hold up dispatch. The method table in the shared
 * server state decides which methods exist and how they may be called.
 */
#include "tovan/acp/dispatch.hpp"

#include <tovan/acp/effort_updates.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/method_table.hpp>
#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server {

namespace {

using Routed = std::expected<void, acp_protocol::Error>;

// The handler's answer sent as its reply says; the outcome is that of the answer.
// `message` holds the request.
async::Task<Routed> answer_request(MethodRow row, acp_protocol::Incoming message, acp_protocol::ConnectionHandle connection,
                                   SharedServerState server, std::optional<async::CancellationSource> quit) {
  // `message` is a by-value parameter and lives in the coroutine frame, which keeps this reference
  // valid across the suspensions below.
  const auto& request = std::get<acp_protocol::IncomingRequest>(message);
  const MethodCall call{message, connection, server, quit};
  auto handling = run_method(row, call);
  MethodAnswer answer = co_await std::move(handling);
  if (!answer) co_return co_await request.responder.respond_error(std::move(answer.error()));
  if (answer->update_first) {
    auto telling = connection.notify(std::string(acp_protocol::method::session_update), std::move(answer->update_first));
    auto told = co_await std::move(telling);
    if (!told) co_return told;
  }
  auto answered = co_await request.responder.respond(std::move(answer->result));
  // `after` waits until the result has gone out, and a failed send skips it unless
  // `after_even_unsent` is set. What is returned is still the outcome of the send.
  if (answer->after && (answered || answer->after_even_unsent)) co_await std::move(*answer->after);
  co_return answered;
}

// Runs as a spawned task, so it takes everything by value: the route_request frame that started it
// may be gone by then. Nobody waits for the outcome, so it is dropped.
async::Task<void> answer_in_task(MethodRow row, acp_protocol::Incoming message, acp_protocol::ConnectionHandle connection,
                                 SharedServerState server, std::optional<async::CancellationSource> quit) {
  auto answering = answer_request(row, std::move(message), std::move(connection), std::move(server), std::move(quit));
  (void)co_await std::move(answering);
}

// `message` holds a request.
async::Task<Routed> route_request(acp_protocol::Incoming message, const acp_protocol::ConnectionHandle& connection, const SharedServerState& server,
                                  const std::optional<async::CancellationSource>& quit) {
  const std::string& method = std::get<acp_protocol::IncomingRequest>(message).method;
  const MethodRow* row = server->methods->find(method);
  // This comes before the initialize check, so an unknown "session/x" is reported as method not
  // found even on a fresh connection.
  if (!row || row->taking == Taking::notification) co_return std::unexpected(method_not_found_for(method));
  // The protocol's order: a connection makes no session before it is initialized.
  if (method.starts_with("session/") && !server->initialized.is_set()) {
    co_return std::unexpected(acp_protocol::invalid_request(Json("initialize must be called before " + method)));
  }
  if (row->taking == Taking::at_once) {
    auto answering = answer_request(*row, std::move(message), connection, server, quit);
    co_return co_await std::move(answering);
  }
  // `method` points into `message`, so the name is built before the next line moves the message
  // away. The value returned there is that of the spawn, not of the answer.
  std::string name = "acp " + method;
  co_return connection.spawn(answer_in_task(*row, std::move(message), connection, server, quit), std::move(name));
}

async::Task<Routed> route_notification(acp_protocol::IncomingNotification notification, const acp_protocol::ConnectionHandle& connection,
                                       const SharedServerState& server,
                                       const std::optional<async::CancellationSource>& quit) {
  const MethodRow* row = server->methods->find(notification.method);
  // A request method sent as a notification counts as unhandled too. Neither case is an error, as
  // a notification has no reply to carry one.
  if (!row || row->taking != Taking::notification) {
    log::debug(kDispatchLogTarget, "unhandled notification", {{"method", notification.method}});
    co_return Routed();
  }
  const acp_protocol::Incoming message = std::move(notification);
  const MethodCall call{message, connection, server, quit};
  auto handling = run_method(*row, call);
  MethodAnswer answer = co_await std::move(handling);
  TOVAN_CO_TRY_VOID(answer);
  co_return Routed();
}

}  // namespace

async::Task<std::expected<void, acp_protocol::Error>> handle_incoming_dispatch(acp_protocol::Incoming message, acp_protocol::ConnectionHandle connection,
                                                                 std::shared_ptr<AcpServerAgent> server,
                                                                 std::optional<async::CancellationSource> quit) {
  // After "quit" only answers still reach their waiting operations.
  if (quit && quit->is_cancelled() && !std::holds_alternative<acp_protocol::IncomingResponse>(message)) co_return Routed();

  // These two steps run for each message that gets past the quit check, and before routing, so
  // that they are done when a method runs. Repeated listener starts find no receiver and return.
  server->client_connection.set(connection);
  co_await start_effort_update_listener(server, connection);

  if (auto* a = std::get_if<acp_protocol::IncomingResponse>(&message)) {
    log::debug(kDispatchLogTarget, "routing response",
               {{"method", a->method}, {"id", a->id.display()}, {"ok", a->outcome.has_value()}});
    co_return a->router.deliver();
  }
  if (auto* n = std::get_if<acp_protocol::IncomingNotification>(&message)) {
    auto routing = route_notification(std::move(*n), connection, server, quit);
    co_return co_await std::move(routing);
  }
  auto routing = route_request(std::move(message), connection, server, quit);
  co_return co_await std::move(routing);
}

acp_protocol::Handler dispatch_handler(std::shared_ptr<AcpServerAgent> server, std::optional<async::CancellationSource> quit) {
  // The handler owns a share of the server, and each call copies `server` and `quit` into the
  // coroutine's parameters, so a running dispatch does not depend on the handler object.
  return [server = std::move(server), quit = std::move(quit)](acp_protocol::Incoming message, acp_protocol::ConnectionHandle connection) {
    return handle_incoming_dispatch(std::move(message), std::move(connection), server, quit);
  };
}

}  // namespace tovan::acp::server
