/*
 * Serves one MCP connection from its opening to its end. serve_connection reads messages one by
 * one until a request opens the connection, either an initialize or another request with the
 * required _meta fields, then answers requests in a loop until input ends or a send fails. Both
 * phases handle requests through answer_safely and share one Connection that holds what was
 * agreed. Failures before the loop become a HandshakeError: serve_stdio logs it and returns it as
 * a failed result, while spawn_in_process runs the same code as a spawned task that only logs it.
 */
#include "tovan/mcp_builtin/server_runner.hpp"

#include <fmt/format.h>

#include <tovan/log/log.hpp>
#include <tovan/mcp_builtin/log_target.hpp>
#include <tovan/mcp_builtin/request_frame.hpp>
#include <tovan/mcp/records.hpp>

#include "tovan/base/try.hpp"

namespace tovan::mcp_builtin {

namespace {

// The initialize record keeps the revision that was agreed, not the one asked for.
void store_agreed(Connection& connection, const mcp::Request& request, const Json& answer) {
  // Params that do not parse as an initialize record leave the connection as it was.
  auto params = mcp::read_record<mcp::InitializeRequestParams>(request.params);
  if (!params) return;
  // A client that asks for 2026-07-28 and is answered 2025-11-25 is recorded as 2025-11-25; an
  // answer without the field records the default.
  params->protocol_version = answer.value("protocolVersion", std::string(default_protocol_version));
  connection.set_initialize(std::move(*params));
}

// A tool that throws is a bug: its request gets an internal error, the server goes on.
std::expected<Json, ErrorObject> answer_safely(const BuiltinServer& server, Connection& connection,
                                               const mcp::Request& request) {
  try {
    return handle_request(server, connection, request);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "request handler failed", {{"method", request.method}, {"error", std::string(e.what())}});
  } catch (...) {
    log::error(kLogTarget, "request handler failed", {{"method", request.method}});
  }
  // Both catch branches end here. The client gets this fixed text, and the exception's own message
  // goes only to the log.
  return std::unexpected(ErrorObject{-32603, "internal error", {}});
}

// These names go into the detailed() text and differ from the enumerators, for example
// expect_initialized becomes ExpectedInitRequest.
std::string kind_name(HandshakeError::Kind kind) {
  switch (kind) {
    case HandshakeError::Kind::connection_closed: return "ConnectionClosed";
    case HandshakeError::Kind::expect_initialized: return "ExpectedInitRequest";
    case HandshakeError::Kind::initialize_failed: return "InitializeFailed";
    case HandshakeError::Kind::send: return "SendMessage";
  }
  return "Unknown";
}

// Sends one message of the opening phase and turns a failure into a HandshakeError that says which
// step it broke. The transport is held by reference, so it must outlive the task; message and step
// are values and live in the coroutine.
async::Task<std::expected<void, HandshakeError>> send(mcp::Transport& transport, mcp::Message message,
                                                      std::string step) {
  auto sent = co_await transport.send(std::move(message));
  if (!sent) {
    co_return std::unexpected(HandshakeError{HandshakeError::Kind::send, sent.error().display(), std::move(step)});
  }
  co_return std::expected<void, HandshakeError>();
}

// The detail is the whole message in encoded form, so the log shows what came instead of an
// opening request.
HandshakeError unexpected_message(const mcp::Message& message) {
  return HandshakeError{HandshakeError::Kind::expect_initialized, mcp::encode(message), {}};
}

}  // namespace

// Only the send kind uses step; the other kinds carry everything in detail.
std::string HandshakeError::display() const {
  switch (kind) {
    case Kind::connection_closed: return "connection closed: " + detail;
    case Kind::expect_initialized: return "expect initialized request, but received: " + detail;
    case Kind::initialize_failed: return "initialize failed: " + detail;
    case Kind::send: return "Send message error " + detail + ", when " + step;
  }
  return detail;
}

// The {:?} format quotes and escapes the strings, so a line break inside detail cannot split the
// log line. A closed connection gives: ConnectionClosed { detail: "initialize request" }.
std::string HandshakeError::detailed() const {
  if (kind == Kind::send) return fmt::format("{} {{ error: {:?}, context: {:?} }}", kind_name(kind), detail, step);
  return fmt::format("{} {{ detail: {:?} }}", kind_name(kind), detail);
}

// Transport and server are references that the caller must keep alive until the task ends. Once
// the connection is open, a client that goes away is a normal end and the result is success.
async::Task<std::expected<void, HandshakeError>> serve_connection(mcp::Transport& transport,
                                                                  const BuiltinServer& server) {
  Connection connection;
  // One message at a time until the connection is open; any number of pings first.
  while (true) {
    auto message = co_await transport.receive();
    if (!message) {
      // With the prefix from display() this reads "connection closed: initialize request".
      co_return std::unexpected(HandshakeError{HandshakeError::Kind::connection_closed, "initialize request", {}});
    }
    auto* request = std::get_if<mcp::Request>(&*message);
    // A notification or response before the opening ends the connection without a reply.
    if (request == nullptr) co_return std::unexpected(unexpected_message(*message));
    if (request->method == "ping") {
      // Pings are answered here and not by handle_request, so one whose _meta names a new revision
      // still gets an empty result before the opening.
      mcp::Message pong = mcp::Response{request->id, Json::object()};
      std::string step = "sending pre-init ping response";
      TOVAN_CO_TRY_VOID(co_await send(transport, std::move(pong), std::move(step)));
      continue;
    }
    if (request->method == "initialize") {
      auto answer = answer_safely(server, connection, *request);
      if (!answer) {
        const std::string shown = answer.error().display();
        mcp::Message reply = mcp::ErrorResponse{request->id, answer.error()};
        std::string step = "sending error response";
        TOVAN_CO_TRY_VOID(co_await send(transport, std::move(reply), std::move(step)));
        // A refused initialize ends the connection after the error reply, so a second attempt
        // needs a new connection.
        co_return std::unexpected(HandshakeError{HandshakeError::Kind::initialize_failed, shown, {}});
      }
      // This must come before the reply is built, because the next line moves the answer away.
      store_agreed(connection, *request, *answer);
      mcp::Message reply = mcp::Response{request->id, std::move(*answer)};
      std::string step = "sending initialize response";
      TOVAN_CO_TRY_VOID(co_await send(transport, std::move(reply), std::move(step)));
      break;
    }
    // Another method may open the connection if its _meta has the required fields. A _meta that is
    // not an object counts as empty, so the reply names the fields as missing.
    const Json& meta = mcp::meta_of(request->params);
    const std::string missing = missing_meta_fields(meta.is_object() ? meta : Json::object());
    if (!missing.empty()) {
      const HandshakeError refused = unexpected_message(*message);
      mcp::Message reply = mcp::ErrorResponse{
          request->id, ErrorObject{-32602, "request _meta is missing or has malformed required fields: " + missing, {}}};
      std::string step = "sending pre-init metadata error response";
      TOVAN_CO_TRY_VOID(co_await send(transport, std::move(reply), std::move(step)));
      co_return std::unexpected(refused);
    }
    // Set before the request is handled, so that the opening request already sees a per-request
    // connection.
    connection.set_per_request();
    auto answer = answer_safely(server, connection, *request);
    // An error answer opens the connection just as a result does; only a failed send stops the
    // loop below from starting.
    mcp::Message reply = answer ? mcp::Message(mcp::Response{request->id, std::move(*answer)})
                                : mcp::Message(mcp::ErrorResponse{request->id, std::move(answer.error())});
    std::string step = "sending negotiated request response";
    TOVAN_CO_TRY_VOID(co_await send(transport, std::move(reply), std::move(step)));
    break;
  }
  // The service loop: requests are answered in arrival order, each before the next is
  // read, so an input that ends right after its last request still gets every answer.
  while (true) {
    auto message = co_await transport.receive();
    if (!message) break;
    auto* request = std::get_if<mcp::Request>(&*message);
    // Notifications, such as notifications/initialized, and responses get no answer.
    if (request == nullptr) continue;
    auto answer = answer_safely(server, connection, *request);
    // A later successful initialize is recorded too, again before the answer is moved.
    if (request->method == "initialize" && answer) store_agreed(connection, *request, *answer);
    mcp::Message reply = answer ? mcp::Message(mcp::Response{request->id, std::move(*answer)})
                                : mcp::Message(mcp::ErrorResponse{request->id, std::move(answer.error())});
    auto sent = co_await transport.send(std::move(reply));
    if (!sent) {
      log::debug(kLogTarget, "client went away", {{"error", sent.error().display()}});
      break;
    }
  }
  (void)co_await transport.close();
  co_return std::expected<void, HandshakeError>();
}

// The coroutine owns the server and the transport, which keeps the references given to
// serve_connection valid. The log gets the detailed form of an error, the caller the short one.
async::Task<Result<void>> serve_stdio(std::shared_ptr<const BuiltinServer> server,
                                      std::unique_ptr<mcp::Transport> transport) {
  auto served = co_await serve_connection(*transport, *server);
  if (!served) {
    log::error(kRunnerLogTarget, "serving error: " + served.error().detailed());
    co_return fail(served.error().display());
  }
  co_return Result<void>();
}

void spawn_in_process(const async::Executor& executor, std::string name, const ServerFactory& factory,
                      std::unique_ptr<mcp::ByteReader> from_client, std::unique_ptr<mcp::ByteWriter> to_client) {
  // The factory runs before the task is spawned, so an exception from it reaches the caller.
  std::shared_ptr<const BuiltinServer> server = factory();
  auto transport = std::make_unique<mcp::StreamTransport>(std::move(from_client), std::move(to_client), "builtin " + name);
  // The lambda captures nothing and takes its state as parameters: parameters are kept in the
  // coroutine frame, while captures would be gone with the lambda when this function returns.
  auto task = [](std::string name, std::unique_ptr<mcp::Transport> transport,
                 std::shared_ptr<const BuiltinServer> server) -> async::Task<void> {
    auto served = co_await serve_connection(*transport, *server);
    if (!served) log::error(kLogTarget, "server error", {{"builtin", name}, {"error", served.error().display()}});
  };
  // The name is copied because the spawn label below still needs it.
  auto serving = task(name, std::move(transport), std::move(server));
  (void)async::spawn(executor, std::move(serving), "builtin " + name);
}

}  // namespace tovan::mcp_builtin
