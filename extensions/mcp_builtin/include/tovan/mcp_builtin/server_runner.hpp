#pragma once
// Serving a built-in server on one connection: the opening exchange (pings, an
// "initialize", or a first request that names its revision in "_meta"), then the
// service loop until the client's input ends. In-process the connection is a pair of
// in-memory pipes; for `tovan mcp <name>` it is standard input and output.

#include <memory>
#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/mcp_builtin/builtin_server.hpp>
#include <tovan/mcp/stream_transport.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::mcp_builtin {

// Why the opening exchange failed.
struct HandshakeError {
  enum class Kind { connection_closed, expect_initialized, initialize_failed, send };
  Kind kind;
  // connection_closed: what was awaited; expect_initialized: the message received;
  // initialize_failed: the error answered; send: the transport's error.
  std::string detail;
  // send only: the step that failed, such as "sending initialize response".
  std::string step;

  // "connection closed: initialize request", "expect initialized request, but received: ...".
  [[nodiscard]] std::string display() const;
  // Every field, for the log of `tovan mcp`.
  [[nodiscard]] std::string detailed() const;
};

// Performs the opening exchange on `transport`, then serves requests until the client's
// input ends; fails only when the opening exchange does. The transport is closed on
// success and left to the caller otherwise, so a failure can be logged before the client
// sees the connection end.
async::Task<std::expected<void, HandshakeError>> serve_connection(mcp::Transport& transport,
                                                                  const BuiltinServer& server);

// Serves `server` on the process's standard streams (`transport`) until the input ends.
// A failed opening exchange is logged and returned.
async::Task<Result<void>> serve_stdio(std::shared_ptr<const BuiltinServer> server,
                                      std::unique_ptr<mcp::Transport> transport);

// Builds the server now and serves it on the two pipe ends in a detached task; returns
// at once. A failed opening exchange shows only in the log ("server error") and as the
// end of the client's input.
void spawn_in_process(const async::Executor& executor, std::string name, const ServerFactory& factory,
                      std::unique_ptr<mcp::ByteReader> from_client, std::unique_ptr<mcp::ByteWriter> to_client);

}  // namespace tovan::mcp_builtin
