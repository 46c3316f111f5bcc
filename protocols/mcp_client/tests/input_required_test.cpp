// Tool calls to a server of the newest revision: each round names the revision and the
// agent's session and tool request in its "_meta", the call is registered as running
// while it runs; a time-out or a cancellation ends the call without a notice to the
// server.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/mcp/server.hpp>

namespace tovan::mcp_client {
namespace {

using namespace std::chrono_literals;

// Answers discovery for "2026-07-28"; "slow" asks for input once and then never answers.
class NewRevisionServer final : public mcp::ServerHandler {
public:
  // The handshake result names an older revision than the discovery answer does. A client that
  // reports "2026-07-28" must therefore have taken it from discovery.
  NewRevisionServer()
      : ServerHandler(mcp::InitializeResult{"2025-11-25", Json::object(), mcp::Implementation{"new", "1", std::nullopt},
                                            std::nullopt}) {}
  // Guards both lists below, which the runtime's workers fill while the test thread reads them.
  std::mutex mutex;
  std::vector<mcp::Request> requests;
  std::vector<std::string> notes;

protected:
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request r, mcp::RequestContext ctx) override {
    {
      std::lock_guard lock(mutex);
      // Recorded before any answer, so a call that never completes can still be inspected. The
      // lock's scope ends before the wait further down, so the mutex is not held while the
      // coroutine is suspended.
      requests.push_back(r);
    }
    if (r.method == "server/discover") {
      co_return Json{{"supportedVersions", Json::array({"2026-07-28"})}, {"capabilities", {{"tools", Json::object()}}}};
    }
    if (r.method == "tools/call") {
      // The tool's name is not looked at; the presence of "requestState" tells the rounds apart.
      // The first call lacks it and is sent back for input, and the repeat carries the "1" and
      // goes on to wait.
      if (!r.params->contains("requestState")) {
        co_return Json{{"resultType", "input_required"}, {"requestState", "1"}};
      }
      (void)co_await ctx.cancellation.cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
      co_return Json{{"content", Json::array()}};
    }
    co_return Json{{"tools", Json::array()}};
  }
  async::Task<void> on_notification(mcp::Notification n) override {
    std::lock_guard lock(mutex);
    notes.push_back(n.method);
    co_return;
  }
};

class InputRequired : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<NewRevisionServer> server = std::make_shared<NewRevisionServer>();
  std::shared_ptr<mcp::Peer> server_peer;

  // The server must be running before the client connects, because connecting needs its discovery
  // answer. The peer is kept in the fixture so that the server side lasts as long as the test. A
  // failed connection gives null, which callers have to check.
  std::shared_ptr<McpClient> connect(std::chrono::nanoseconds timeout) {
    auto [c, s] = mcp::make_in_process_transports();
    server_peer = mcp::serve(runtime.executor(), std::move(s), server);
    ConnectParams p;
    p.options.protocol_version = "2026-07-28";
    p.timeout = timeout;
    p.transport = std::move(c);
    auto client = runtime.block_on(McpClient::connect(runtime.executor(), std::move(p)));
    EXPECT_TRUE(client) << client.error().display();
    return client ? *client : nullptr;
  }
  void expect_no_notice(McpClient& c) {
    (void)runtime.block_on(c.list_tools("s", std::nullopt, {}));
    // Locked after the tool listing, since the server needs the same mutex to record that request.
    // The listing is a round trip, so a notice sent earlier would have arrived by now.
    std::lock_guard lock(server->mutex);
    EXPECT_TRUE(server->notes.empty()) << server->notes.front();
  }
};

TEST_F(InputRequired, TimeOutCoversEveryRoundAndSendsNoNotice) {
  auto c = connect(150ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_info()->protocol_version, "2026-07-28");
  ToolCallContext ctx{"s", std::nullopt, std::string("X")};
  // The first round is answered at once and the second never, so the one limit of 150 ms has to
  // end the call as a whole.
  auto outcome = runtime.block_on(c->call_tool(ctx, "slow", std::nullopt, {}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "request timeout after PT0.15S");
  expect_no_notice(*c);
  // Taken after the notice check, which locks this non-recursive mutex itself.
  std::lock_guard lock(server->mutex);
  ASSERT_GE(server->requests.size(), 3u);
  // Index 2 is the second round of the tool call, after discovery and the first round. Its
  // metadata has to be complete again, because each round is a request of its own.
  const Json& second = *server->requests[2].params;
  EXPECT_EQ(second["requestState"], "1");
  // The server sent a state but asked no questions, so there are no answers to return.
  EXPECT_EQ(second["inputResponses"], Json::object());
  EXPECT_EQ(second["_meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
  EXPECT_TRUE(second["_meta"]["io.modelcontextprotocol/clientCapabilities"].is_object());
  EXPECT_EQ(second["_meta"]["agent-session-id"], "s");
  EXPECT_EQ(second["_meta"]["agent-tool-call-request-id"], "X");
  EXPECT_FALSE(second["_meta"].contains("agent-working-dir"));
  EXPECT_FALSE(c->handler()->active_tool_calls()->has_session("s"));
}

TEST_F(InputRequired, CancellationSendsNoNotice) {
  // The limit is far longer than the test needs, so that cancellation and not a time-out ends the
  // call.
  auto c = connect(10s);
  ASSERT_TRUE(c);
  async::CancellationSource source;
  // The objects are passed as parameters and not captured: parameters are copied into the
  // coroutine's frame, while captures would die with the temporary lambda.
  auto outcome = runtime.block_on([](std::shared_ptr<McpClient> c, async::CancellationSource source)
                                      -> async::Task<ServiceResult<mcp::CallToolResult>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Started before the call, which does not return until it is cancelled. The pause gives the
    // call time to register, so "Y" can be seen as running.
    async::spawn(ex, [](std::shared_ptr<McpClient> c, async::CancellationSource s) -> async::Task<void> {
      co_await async::sleep_for(50ms);
      EXPECT_EQ(c->handler()->active_tool_calls()->calls("s"), std::vector<std::string>{"Y"});
      s.cancel();
    }(c, source));
    ToolCallContext ctx{"s", std::nullopt, std::string("Y")};
    co_return co_await c->call_tool(ctx, "slow", std::nullopt, source.token());
  }(c, source));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), mcp::ServiceError::Kind::cancelled);
  EXPECT_FALSE(c->handler()->active_tool_calls()->has_session("s"));
  expect_no_notice(*c);
}

}  // namespace
}  // namespace tovan::mcp_client
