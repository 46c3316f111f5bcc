#pragma once
// One JSON-RPC connection of ACP over a transport (one JSON message per line over a pair
// of byte streams, see mcp::StreamTransport). Both sides of the protocol sit on it: the
// agent serving an editor, and later the client driving an external agent.
//
// The connection reads one message at a time and hands each to the one handler,
// waiting for it before it reads the next: requests (with a responder), notifications,
// and the answers to requests this side sent (with a router that delivers them to the
// waiting operation). Work that takes long belongs in a task of the connection
// (`ConnectionHandle::spawn`), so that later messages are still read meanwhile.
//
//   auto handler = [](acp::Incoming message, acp::ConnectionHandle connection)
//       -> async::Task<std::expected<void, acp::Error>> { ... };
//   auto outcome = co_await acp::run_connection(std::move(transport), {.name = "tovan-acp"}, handler);
//
// Requests sent from this side get random version-4 UUIDs as ids. Cancellation crosses
// the wire as the notification "$/cancel_request" {"requestId": id}: an incoming one
// cancels the token of that request's responder, and giving up an outgoing request sends
// one and ends the wait with -32800 "Request cancelled".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/mcp/transport.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

namespace method {
inline constexpr std::string_view cancel_request = "$/cancel_request";
}

namespace detail {
struct ConnectionCore;
struct ResponderState;
struct RouterState;
}  // namespace detail

// The one answer to one incoming request. Copies share the answer: the first respond
// wins, later ones fail.
class Responder {
public:
  Responder() = default;
  [[nodiscard]] const RequestId& id() const;
  // Completes once the transport took the answer; fails when the request was answered
  // already or the connection has closed.
  async::Task<std::expected<void, Error>> respond(Json result) const;
  async::Task<std::expected<void, Error>> respond_error(Error error) const;
  [[nodiscard]] bool answered() const;
  // Cancelled when the other side cancels the request or the connection ends.
  [[nodiscard]] async::CancellationToken cancellation() const;

private:
  friend struct detail::ConnectionCore;
  explicit Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ResponderState> state_;
};

// Delivers an answer to the operation that sent the request.
class ResponseRouter {
public:
  ResponseRouter() = default;
  // Fails when nobody waits for the answer any more.
  [[nodiscard]] std::expected<void, Error> deliver() const;

private:
  friend struct detail::ConnectionCore;
  explicit ResponseRouter(std::shared_ptr<detail::RouterState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RouterState> state_;
};

struct IncomingRequest {
  RequestId id;
  std::string method;
  std::optional<Json> params;
  Responder responder;
};

struct IncomingNotification {
  std::string method;
  std::optional<Json> params;
};

// The answer to a request of this side, with the method and id that request had.
struct IncomingResponse {
  RequestId id;
  std::string method;
  std::expected<Json, Error> outcome;
  // Who answered ("client" on the agent side).
  std::string role;
  ResponseRouter router;
};

using Incoming = std::variant<IncomingRequest, IncomingNotification, IncomingResponse>;

[[nodiscard]] const std::string& method_of(const Incoming& message);

// The copyable handle handlers keep to reach the other side and to run tasks. It stays
// usable after the connection ended: sends then fail with -32603 "Internal error".
class ConnectionHandle {
public:
  ConnectionHandle() = default;

  async::Task<std::expected<void, Error>> notify(std::string method, std::optional<Json> params) const;
  // Waits for the answer. Cancelling `token` gives the wait up (see above).
  async::Task<std::expected<Json, Error>> request(std::string method, std::optional<Json> params,
                                                  async::CancellationToken token = {}) const;
  // Sends the request now and runs `continuation` with its outcome in a task of the
  // connection.
  [[nodiscard]] std::expected<void, Error> request_then(
      std::string method, std::optional<Json> params,
      std::function<async::Task<void>(std::expected<Json, Error>)> continuation) const;
  // Runs `task` on the connection's task runner; -32603 once the connection has ended.
  // Tasks still running when it ends are cancelled.
  [[nodiscard]] std::expected<void, Error> spawn(async::Task<void> task, std::string name = "acp task") const;

  [[nodiscard]] bool closed() const;
  [[nodiscard]] bool valid() const { return core_ != nullptr; }
  [[nodiscard]] const std::string& name() const;

  friend bool operator==(const ConnectionHandle&, const ConnectionHandle&) = default;

private:
  friend struct detail::ConnectionCore;
  explicit ConnectionHandle(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ConnectionCore> core_;
};

// Handled, or an error. For a request not answered yet the connection answers with the
// error; for notifications and answers it is only logged.
using Handler = std::function<async::Task<std::expected<void, Error>>(Incoming, ConnectionHandle)>;

struct ConnectionOptions {
  std::string name = "acp";
  // The role of the other side, given with every incoming answer.
  std::string peer_role = "client";
  // Called with the handle before the first message is read.
  std::function<void(const ConnectionHandle&)> on_start;
};

// What a request of this side gets when the connection ends before its answer: -32603
// with data "connection closed" (a stream that broke off gives its cause instead).
[[nodiscard]] Error connection_closed();

// Serves the connection until the transport ends or `shutdown` is cancelled; then it
// stops reading, sends what is still queued, fails the requests still waiting for an
// answer, cancels its tasks and closes the transport. A transport whose stream broke off
// (see mcp::Transport::failure) fails the waiting requests and the run with its cause.
async::Task<std::expected<void, Error>> run_connection(std::unique_ptr<mcp::Transport> transport,
                                                       ConnectionOptions options, Handler handler,
                                                       async::CancellationToken shutdown = {});

}  // namespace tovan::acp_protocol
