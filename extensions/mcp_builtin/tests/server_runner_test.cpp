/*
 * Runs the server in-process through spawn_in_process and talks to it as a client would, with raw
 * JSON lines over two byte pipes. Each RawClient is one connection: exchange writes its lines,
 * closes the input and collects the output until the server ends it. Failed openings are checked
 * through the captured log, because the spawned task reports them only there.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <tovan/async/runtime.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/mcp_builtin/server_runner.hpp>
#include <tovan/mcp/duplex_pipe.hpp>

namespace tovan::mcp_builtin {
namespace {

// Also serves as the factory given to spawn_in_process, so each client gets a server of its own.
// The boom tool throws instead of returning an error, to reach the runner's catch.
std::shared_ptr<const BuiltinServer> make_server() {
  auto s = std::make_shared<BuiltinServer>();
  s->name = "tovan-test";
  s->instructions = "hi";
  s->tools.add(Json{{"name", "t"}}, [](const ToolCall&) -> ToolOutcome { return text_result("ok"); });
  s->tools.add(Json{{"name", "boom"}}, [](const ToolCall&) -> ToolOutcome { throw std::runtime_error("bug"); });
  return s;
}

// A client that writes raw lines and reads the server's lines until its output ends.
struct RawClient {
  // Declared first so that it is destroyed last, after both pipe ends.
  async::Runtime runtime;
  std::unique_ptr<mcp::ByteWriter> to_server;
  std::unique_ptr<mcp::ByteReader> from_server;

  RawClient() {
    // Each call gives a reading and a writing end. The pipes are crossed: the server reads what
    // the client writes in the first and writes to the client in the second.
    auto [server_in, client_out] = mcp::make_byte_pipe(65536);
    auto [client_in, server_out] = mcp::make_byte_pipe(65536);
    to_server = std::move(client_out);
    from_server = std::move(client_in);
    spawn_in_process(runtime.executor(), "test", make_server, std::move(server_in), std::move(server_out));
  }

  // Sends the lines, closes the input and returns every line the server wrote.
  std::vector<std::string> exchange(const std::vector<std::string>& lines) {
    // The lambda takes its state as parameters, which stay in the coroutine frame, and captures
    // nothing.
    return runtime.block_on([](RawClient* self, std::vector<std::string> lines) -> async::Task<std::vector<std::string>> {
      for (auto& l : lines) {
        // A failed write is ignored, because in some tests the server stops before it has read the
        // later lines.
        std::string line = l + "\n";
        (void)co_await self->to_server->write_all(line);
      }
      // Dropping the writer ends the server's input. Without it the server would keep waiting for
      // a message and the read loop below would not finish. It also means exchange can be called
      // only once per client.
      self->to_server.reset();
      std::string all;
      char buf[4096];
      while (true) {
        std::span<char> into(buf, sizeof buf);
        auto n = co_await self->from_server->read_some(into);
        // An error and a read of zero bytes both count as the end of the output.
        if (!n || *n == 0) break;
        all.append(buf, *n);
      }
      std::vector<std::string> out;
      // The split relies on each line, the last included, ending in a newline.
      for (std::size_t at = 0; at < all.size();) {
        auto nl = all.find('\n', at);
        out.push_back(all.substr(at, nl - at));
        at = nl + 1;
      }
      co_return out;
    }(this, lines));
  }
};

// Asks for the per-request revision, so the server answers with 2025-11-25 instead.
constexpr const char* init =
    R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})";

// Picks out the lines logged by the task in spawn_in_process. Tests that count them first call
// this once and drop the result, so that earlier lines are not counted.
std::vector<std::string> server_errors() {
  std::vector<std::string> out;
  for (auto& line : log_capture::LogCapture::get().take()) {
    if (line.find("server error") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(ServerRunner, PingsComeFirstThenInitializeOpensTheServiceLoop) {
  (void)server_errors();
  RawClient client;
  auto lines = client.exchange({R"({"jsonrpc":"2.0","id":1,"method":"ping","_meta":{}})",
                                R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
                                init, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                R"({"jsonrpc":"2.0","id":3,"method":"ping"})"});
  // Five lines go in and four come out, because the notification gets no reply.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // This ping names the new revision, which handle_request would refuse, but before the opening
  // the runner answers pings itself.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_NE(lines[2].find(R"("protocolVersion":"2025-11-25")"), std::string::npos) << lines[2];
  // The connection remembers the agreed revision, so a later ping is an old-revision one.
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":3,"result":{}})");
  EXPECT_TRUE(server_errors().empty());
}

TEST(ServerRunner, OpeningWithoutInitializeNeedsTheRevisionInMeta) {
  (void)server_errors();
  {
    RawClient client;
    // The refused first request ends the connection, so the initialize after it gets no answer.
    auto lines = client.exchange({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", init});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}})");
  }
  {
    RawClient client;
    // An old revision in _meta is enough to open the connection as long as both fields are there.
    // The answer then has the old form, without resultType.
    auto lines = client.exchange(
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18","io.modelcontextprotocol/clientCapabilities":{}}}})",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"boom"},{"name":"t"}]}})");
    // Later requests need not name the revision again.
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"boom"},{"name":"t"}]}})");
  }
  {
    RawClient client;
    // A notification cannot open the connection and gets no reply, so the output is empty.
    EXPECT_TRUE(client.exchange({R"({"jsonrpc":"2.0","method":"notifications/initialized"})", init}).empty());
  }
  // The log lines are there by now: on a failed opening the task logs first, and its transport,
  // which holds the server's end of the output, goes away only afterwards.
  auto errors = server_errors();
  // Three connections ran but the second opened normally, so only the first and third are logged,
  // in that order.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("expect initialized request, but received: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("notifications/initialized"), std::string::npos) << errors[1];
}

TEST(ServerRunner, AThrowingToolAnswersAnInternalErrorAndTheServerGoesOn) {
  RawClient client;
  auto lines = client.exchange({init, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"boom"}})",
                                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t"}})"});
  // The first line answers the initialize; the two calls follow in the order sent.
  ASSERT_EQ(lines.size(), 3u);
  // The exception's text "bug" must not appear in the reply.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error"}})");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"ok"}],"isError":false}})");
}

TEST(ServerRunner, InputEndingBeforeTheOpeningIsLoggedAsConnectionClosed) {
  (void)server_errors();
  {
    RawClient client;
    // With no lines to send, exchange only closes the input, so the server's first receive finds
    // the end.
    EXPECT_TRUE(client.exchange({}).empty());
  }
  auto errors = server_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("connection closed: initialize request"), std::string::npos) << errors[0];
  // The name given to spawn_in_process is logged as a field, which tells several servers apart in
  // one log.
  EXPECT_NE(errors[0].find("builtin=test"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace tovan::mcp_builtin
