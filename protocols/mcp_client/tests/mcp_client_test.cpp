/*
 * Runs a real client against a scripted server over an in-process transport, and checks both what
 * the caller gets back and what the server received. The fixture starts the server, connects the
 * client and blocks until the handshake has ended. Tests then make calls and read the server's
 * records of requests and notifications; for notifications they first make a further round trip,
 * since these get no reply to wait for. The cases cover version negotiation, metadata, time-outs,
 * cancellation, closing, and the defaults of the tool source interface.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include <tovan/async/timer.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/mcp/server.hpp>

#include "test_support.hpp"

namespace tovan::mcp_client {
namespace {

using namespace std::chrono_literals;

// A server whose tools show what the client does: it records every request and
// notification it receives.
class ScriptedServer final : public mcp::ServerHandler {
public:
  // An empty version makes the server accept whatever revision it is offered. The base class is
  // initialised first and copies the string, so moving it into the member afterwards is in order.
  explicit ScriptedServer(std::string version = "2025-11-25")
      : ServerHandler(mcp::InitializeResult{version, Json{{"tools", Json::object()}},
                                            mcp::Implementation{"scripted", "1", std::nullopt},
                                            std::string("be brief")}),
        version_(std::move(version)) {}

  // Protects the records, which are written on the runtime's workers and read from the test
  // thread.
  std::mutex mutex;
  std::vector<mcp::Request> requests;
  std::vector<mcp::Notification> notes;
  std::vector<Json> roots_seen;

  // Returns copies, so the caller can examine them without holding the lock.
  std::vector<mcp::Notification> notes_named(std::string_view m) {
    std::lock_guard lock(mutex);
    std::vector<mcp::Notification> out;
    for (auto& n : notes) {
      if (n.method == m) {
        out.push_back(n);
      }
    }
    return out;
  }
  // Searches from the newest backwards, since a test may send the same method several times. With
  // no match it returns a request with an empty method, which the waiting helper reads as "not
  // yet".
  mcp::Request last(std::string_view m) {
    std::lock_guard lock(mutex);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->method == m) {
        return *it;
      }
    }
    return {};
  }

protected:
  std::string negotiate(const std::string& requested) const override {
    return version_.empty() ? requested : version_;
  }

  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request r, mcp::RequestContext ctx) override {
    {
      std::lock_guard lock(mutex);
      // Recorded before the answer is worked out, so that a test can see a call that is still
      // pending.
      requests.push_back(r);
    }
    const Json params = r.params.value_or(Json::object());
    if (r.method == "tools/list") {
      // There are two pages: without a cursor the client gets "a" and a pointer to "page-2", and
      // with any cursor it gets "b" and no further page.
      if (params.contains("cursor")) {
        co_return Json{{"tools", Json::array({Json{{"name", "b"}, {"inputSchema", Json::object()}}})}};
      }
      co_return Json{{"tools", Json::array({Json{{"name", "a"}, {"inputSchema", Json::object()}}})},
                      {"nextCursor", "page-2"}};
    }
    if (r.method == "tools/call") {
      const std::string name = params.value("name", "");
      // Stays pending until the request is cancelled. The tuple form returns the wait's error as a
      // value, so the coroutine does not end in an exception.
      if (name == "slow") {
        (void)co_await ctx.cancellation.cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return Json{{"content", Json::array()}};
      }
      // The reply is a valid result but lacks the "content" of a tool result, so the client cannot
      // read it as one.
      if (name == "wrong-kind") {
        co_return Json{{"messages", Json::array()}};
      }
      // The error flag is set on purpose: a tool that reports failure is still a successful
      // request, and the flag must reach the caller.
      co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "ok"}}})}, {"isError", true}};
    }
    if (r.method == "prompts/get" || r.method == "resources/templates/list") {
      // One reply carries the keys for both methods, so neither needs a branch of its own.
      co_return Json{{"messages", Json::array()}, {"resourceTemplates", Json::array()}};
    }
    // The method's name comes back as the message, so a test can tell that the server's own error
    // got through unchanged.
    co_return std::unexpected(mcp::ErrorObject{-32601, r.method, std::nullopt});
  }

  async::Task<void> on_notification(mcp::Notification n) override {
    {
      std::lock_guard lock(mutex);
      notes.push_back(n);
    }
    co_return;
  }

private:
  std::string version_;
};

// Waits (bounded) until `server` has received a request for `method`.
async::Task<bool> until_received(std::shared_ptr<ScriptedServer> server, const char* method) {
  // Up to 5000 pauses of 1 ms give the server at least five seconds, and a call that never arrives
  // makes the test fail instead of hang.
  for (int i = 0; i < 5000; ++i) {
    if (!server->last(method).method.empty()) co_return true;
    co_await async::sleep_for(1ms);
  }
  co_return false;
}

class McpClientTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::shared_ptr<mcp::Peer> server_peer;

  // Uses whatever server the fixture holds at that moment, so a test that needs another version
  // replaces it first. The new peer takes the place of the previous one.
  ServiceResult<std::shared_ptr<McpClient>> connect(McpClientOptions options = {},
                                                    std::chrono::nanoseconds timeout = 10s) {
    auto [c, s] = mcp::make_in_process_transports();
    server_peer = mcp::serve(runtime.executor(), std::move(s), server);
    ConnectParams p;
    p.working_dir = "/start";
    p.options = std::move(options);
    p.timeout = timeout;
    p.transport = std::move(c);
    return runtime.block_on(McpClient::connect(runtime.executor(), std::move(p)));
  }
  std::shared_ptr<McpClient> client(std::chrono::nanoseconds timeout = 10s) {
    auto c = connect({}, timeout);
    // The message after the check is evaluated just on failure, so error() is not called on a
    // success. The caller then receives null.
    EXPECT_TRUE(c) << c.error().display();
    return c ? *c : nullptr;
  }
  // A round trip after which the server has read everything sent before.
  void settle(McpClient& c, const std::string& session) {
    (void)runtime.block_on(c.list_tools(session, std::nullopt, {}));
  }
};

TEST_F(McpClientTest, HandshakeKeepsServerInfoAndOffersTheLatestRevision) {
  auto c = client();
  ASSERT_TRUE(c->get_info());
  EXPECT_EQ(c->get_info()->server_info.name, "scripted");
  EXPECT_EQ(c->get_instructions(), "be brief");
  auto sent = server->client();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->protocol_version, "2025-11-25");
  EXPECT_EQ(sent->capabilities.dump(), R"({"extensions":{},"roots":{},"sampling":{},"elicitation":{}})");
}

// The revision the server answers with decides: an older known one is accepted and reported, an
// unknown one is refused.
TEST_F(McpClientTest, VersionFallbackAcceptsOlderRevisionsAndRefusesUnknownOnes) {
  server = std::make_shared<ScriptedServer>("2025-06-18");
  auto older = connect();
  ASSERT_TRUE(older);
  EXPECT_EQ((*older)->get_info()->protocol_version, "2025-06-18");

  server = std::make_shared<ScriptedServer>("1999-01-01");
  auto unknown = connect();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unsupported protocol version from the server: 1999-01-01");

  server = std::make_shared<ScriptedServer>("");  // echoes what it is offered
  auto legacy = connect(McpClientOptions{.protocol_version = "2025-03-26"});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(server->client()->protocol_version, "2025-03-26");
  // This server would echo any revision, so its agreement alone is not enough: asking for an
  // unknown one still ends as a handshake error.
  auto exact = connect(McpClientOptions{.protocol_version = "2027-01-01"});
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().kind(), ServiceError::Kind::handshake);
}

TEST_F(McpClientTest, RequestsCarryAgentMetadataOnlyWhereDecorated) {
  auto c = client();
  // All three values are set, so the tool call should carry all three reserved keys.
  ToolCallContext ctx{"s1", std::filesystem::path("/proj"), std::string("call-9")};
  auto result = runtime.block_on(c->call_tool(ctx, "echo", Json{{"x", 1}}, {}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->is_error, true);
  auto call = server->last("tools/call");
  EXPECT_EQ((*call.params)["arguments"], (Json{{"x", 1}}));
  auto meta = (*call.params)["_meta"];
  EXPECT_TRUE(meta.contains("progressToken"));
  // The token differs from request to request, so its presence is checked and it is then removed
  // to let the rest be compared as fixed text.
  meta.erase("progressToken");
  EXPECT_EQ(meta.dump(), R"({"agent-session-id":"s1","agent-working-dir":"/proj","agent-tool-call-request-id":"call-9"})");

  auto page = runtime.block_on(c->list_tools("s1", std::string("page-2"), {}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tools.at(0).name, "b");
  EXPECT_FALSE(page->next_cursor);
  auto list = server->last("tools/list");
  EXPECT_EQ((*list.params)["cursor"], "page-2");
  EXPECT_EQ((*list.params)["_meta"]["agent-session-id"], "s1");
  // Listing tools takes a session but no directory, so just the session key is added.
  EXPECT_FALSE((*list.params)["_meta"].contains("agent-working-dir"));

  (void)runtime.block_on(c->list_resource_templates("s1", std::nullopt, {}));
  // The session is passed in here as well, yet this request is sent without agent metadata.
  EXPECT_FALSE((*server->last("resources/templates/list").params)["_meta"].contains("agent-session-id"));

  (void)runtime.block_on(c->get_prompt("s1", "p", Json("not an object"), {}));
  // Arguments that are not an object are left out entirely, while an empty object is sent as it
  // is.
  EXPECT_FALSE(server->last("prompts/get").params->contains("arguments"));
  (void)runtime.block_on(c->get_prompt("s1", "p", Json::object(), {}));
  EXPECT_EQ((*server->last("prompts/get").params)["arguments"], Json::object());
}

// The empty string is recorded as the client's session like any other, though it produces no key.
// The later "s2" therefore counts as a change of session and throws, where a failed request would
// return an error.
TEST_F(McpClientTest, EmptySessionSendsNoSessionKeyAndOtherSessionsAreRefused) {
  auto c = client();
  ASSERT_TRUE(runtime.block_on(c->list_tools("", std::nullopt, {})));
  EXPECT_FALSE((*server->last("tools/list").params)["_meta"].contains("agent-session-id"));
  EXPECT_THROW((void)runtime.block_on(c->list_tools("s2", std::nullopt, {})), std::logic_error);
}

TEST_F(McpClientTest, ResultOfAnotherKindIsUnexpected) {
  auto c = client();
  auto r = runtime.block_on(c->call_tool(ToolCallContext{"s", std::nullopt, std::nullopt}, "wrong-kind", std::nullopt, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Unexpected response type");
  // No arguments were given, so the key must be missing and not null.
  EXPECT_FALSE(server->last("tools/call").params->contains("arguments"));
  // The URI comes before the session in this call, unlike in the other operations used here.
  auto err = runtime.block_on(c->read_resource("demo://x", "s", {}));
  ASSERT_FALSE(err);
  EXPECT_EQ(*err.error().error_object(), (mcp::ErrorObject{-32601, "resources/read", std::nullopt}));
}

// Checks the whole life of a call that times out: registered while the server holds it, gone once
// the call has returned, and followed by a single cancellation notice.
TEST_F(McpClientTest, TimedOutCallSendsOneNoticeAndLeavesNoRegistration) {
  auto c = client(100ms);
  auto running = std::make_shared<std::vector<std::string>>();
  // The running list is shared by pointer because the inner coroutine is started separately and
  // writes to it on its own schedule.
  auto outcome = runtime.block_on([](std::shared_ptr<McpClient> c, std::shared_ptr<ScriptedServer> server,
                                     std::shared_ptr<std::vector<std::string>> seen) -> async::Task<ServiceResult<mcp::CallToolResult>> {
    ToolCallContext ctx{"s", std::nullopt, std::string("X")};
    auto ex = co_await boost::asio::this_coro::executor;
    // Look at the registration once the server holds the call.
    async::spawn(ex, [](std::shared_ptr<McpClient> c, std::shared_ptr<ScriptedServer> server,
                        std::shared_ptr<std::vector<std::string>> seen) -> async::Task<void> {
      // Waiting for the server to hold the request proves that the call was registered before or
      // while it was sent. If it never arrives the list stays empty and the comparison with "X"
      // fails.
      if (co_await until_received(server, "tools/call")) *seen = c->handler()->active_tool_calls()->calls("s");
    }(c, server, seen));
    co_return co_await c->call_tool(ctx, "slow", std::nullopt, {});
  }(c, server, running));
  ASSERT_FALSE(outcome);
  // The limit is shown as an ISO 8601 duration, so 100 ms reads as PT0.1S.
  EXPECT_EQ(outcome.error().display(), "request timeout after PT0.1S");
  EXPECT_EQ(*running, std::vector<std::string>{"X"});
  EXPECT_FALSE(c->handler()->active_tool_calls()->has_session("s"));
  settle(*c, "s");
  // Read after the round trip above, as the notice may still be on its way when the call returns.
  auto notices = server->notes_named("notifications/cancelled");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ((*notices[0].params)["reason"], "timed out");
  // The progress token of the call equals its request id, which lets the test match the notice to
  // the call without knowing the id in advance.
  EXPECT_EQ((*notices[0].params)["requestId"], (*server->last("tools/call").params)["_meta"]["progressToken"]);
}

TEST_F(McpClientTest, CancelledTokenEndsTheCallWithoutReason) {
  auto c = client();
  async::CancellationSource source;
  auto outcome = runtime.block_on([](std::shared_ptr<McpClient> c, async::CancellationSource source)
                                      -> async::Task<ServiceResult<mcp::CallToolResult>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The canceller has to be started first, because the call below does not return before it
    // fires. With the default limit of ten seconds the time-out plays no part.
    async::spawn(ex, [](async::CancellationSource s) -> async::Task<void> {
      co_await async::sleep_for(20ms);
      s.cancel();
    }(source));
    ToolCallContext ctx{"s", std::nullopt, std::string("Y")};
    co_return co_await c->call_tool(ctx, "slow", std::nullopt, source.token());
  }(c, source));
  ASSERT_FALSE(outcome);
  // The caller sees no reason, while the notice to the server carries a fixed text.
  EXPECT_EQ(outcome.error().display(), "task cancelled for reason <unknown>");
  settle(*c, "s");
  auto notices = server->notes_named("notifications/cancelled");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ((*notices[0].params)["reason"], "operation cancelled");
}

TEST_F(McpClientTest, WorkingDirUpdateNotifiesAndSurvivesAClosedConnection) {
  auto c = client();
  ASSERT_TRUE(runtime.block_on(c->update_working_dir("/next")));
  settle(*c, "s");
  EXPECT_EQ(server->notes_named("notifications/roots/list_changed").size(), 1u);
  // The handler answers the server's next roots request with the new directory, so the notice and
  // the stored value belong together.
  EXPECT_EQ(c->handler()->list_roots().roots.at(0).uri, "file:///next");

  ASSERT_TRUE(runtime.block_on(c->close()));
  // Closing again must succeed as well, so several owners can each close the client without
  // keeping count.
  ASSERT_TRUE(runtime.block_on(c->close()));
  auto after = runtime.block_on(c->update_working_dir("/later"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "Transport closed");
  // The notice could not be sent, but the new directory is kept all the same. A failed update
  // therefore does not mean that the old directory still applies.
  EXPECT_EQ(c->handler()->list_roots().roots.at(0).uri, "file:///later");
  auto list = runtime.block_on(c->list_tools("s", std::nullopt, {}));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "Transport closed");
}

// Closing has to end a pending call and let its caller finish before it returns itself. The order
// of the two recorded lines shows this.
TEST_F(McpClientTest, CloseWaitsForOperationsInFlight) {
  auto c = client(10s);
  auto order = std::make_shared<std::vector<std::string>>();
  runtime.block_on([](std::shared_ptr<McpClient> c, std::shared_ptr<ScriptedServer> server,
                      std::shared_ptr<std::vector<std::string>> order) -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto done = std::make_shared<async::CancellationSource>();
    async::spawn(ex, [](std::shared_ptr<McpClient> c, std::shared_ptr<std::vector<std::string>> order,
                        std::shared_ptr<async::CancellationSource> done) -> async::Task<void> {
      ToolCallContext ctx{"s", std::nullopt, std::nullopt};
      auto r = co_await c->call_tool(ctx, "slow", std::nullopt, {});
      // Records how the call ended before signalling "done", so the outer coroutine cannot finish
      // without this entry.
      order->push_back(r ? "call answered" : "call ended: " + r.error().display());
      done->cancel();
    }(c, order, done));
    // Without this wait the client might be closed before the call was sent, and nothing would be
    // in flight.
    EXPECT_TRUE(co_await until_received(server, "tools/call"));
    (void)co_await c->close();
    order->push_back("closed");
    (void)co_await done->token().cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
  }(c, server, order));
  EXPECT_EQ(*order, (std::vector<std::string>{"call ended: Transport closed", "closed"}));
}

// A source that serves only the three required operations.
class MinimalSource final : public McpClientTrait {
public:
  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                              async::CancellationToken) override {
    co_return mcp::ListToolsResult{};
  }
  async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const ToolCallContext&, std::string,
                                                            std::optional<Json>, async::CancellationToken) override {
    co_return mcp::CallToolResult{};
  }
  // A null result is allowed and stands for a source without a handshake, from which the default
  // instructions come out empty.
  const mcp::InitializeResult* get_info() const override { return nullptr; }
};

// Calls what the minimal source does not override. Requests report a closed transport, while
// closing and changing the directory succeed.
TEST_F(McpClientTest, DefaultsOfTheToolSourceInterface) {
  MinimalSource s;
  EXPECT_EQ(runtime.block_on(s.list_prompts("s", std::nullopt, {})).error().display(), "Transport closed");
  EXPECT_EQ(runtime.block_on(s.get_prompt("s", "p", Json::object(), {})).error().display(), "Transport closed");
  EXPECT_EQ(runtime.block_on(s.read_resource("u", "s", {})).error().display(), "Transport closed");
  EXPECT_EQ(runtime.block_on(s.get_moim("s")), std::nullopt);
  EXPECT_EQ(s.get_instructions(), std::nullopt);
  EXPECT_TRUE(runtime.block_on(s.close()));
  EXPECT_TRUE(runtime.block_on(s.update_working_dir("/x")));
  auto rx = runtime.block_on(s.subscribe());
  // The sender is already gone, so receiving ends at once with "closed"; an open but silent
  // channel would block the test here.
  auto got = runtime.block_on(rx.receive());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), async::ChannelError::closed);
}

}  // namespace
}  // namespace tovan::mcp_client
