/*
 * Drives a client peer and a server peer against each other over an in-process transport pair,
 * checking how requests end: with an answer, an error, a time-out, a cancellation or a closed
 * transport. The fixture starts the server side first, then runs the client handshake, so each
 * fixture test begins with a connected pair. The server handler records incoming notifications
 * under a mutex, and tests read them back after a further round trip. A separate test at the end
 * checks how a version string selects the negotiation policy and needs no connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/mcp/client.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/mcp/server.hpp>

namespace tovan::mcp {
namespace {

using namespace std::chrono_literals;

InitializeResult server_info(std::string version = std::string(protocol_version::latest)) {
  InitializeResult info;
  info.protocol_version = std::move(version);
  info.server_info = Implementation{"test-server", "1.0", std::nullopt};
  return info;
}

// A server with an echo, a failing method and one that answers only when cancelled.
class TestServer : public ServerHandler {
public:
  TestServer() : ServerHandler(server_info()) {}

  // Guards `notes`: the handler appends on the runtime's worker threads while the test thread
  // reads.
  std::mutex mutex;
  std::vector<Notification> notes;

  // Returns copies taken under the lock, so a test can inspect them while the handler keeps
  // appending.
  std::vector<Notification> cancellations() {
    std::lock_guard lock(mutex);
    std::vector<Notification> out;
    for (const auto& n : notes) {
      if (n.method == method::cancelled) {
        out.push_back(n);
      }
    }
    return out;
  }

protected:
  async::Task<std::expected<Json, ErrorObject>> on_request(Request request, RequestContext ctx) override {
    if (request.method == "echo") {
      co_return request.params.value_or(Json::object());
    }
    if (request.method == "fail") {
      co_return std::unexpected(ErrorObject{-32000, "no", Json("why")});
    }
    // Stays unanswered until the request's cancellation fires, which lets the tests decide what
    // ends the wait. With `as_tuple` the wait's error code comes back as a value instead of being
    // thrown.
    if (request.method == "hang") {
      (void)co_await ctx.cancellation.cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
      co_return Json::object();
    }
    // Other methods fall through to the base class; this is how "nope" comes to be answered with
    // -32601 and its own name as the message.
    co_return co_await ServerHandler::on_request(std::move(request), std::move(ctx));
  }
  // Nothing is awaited while the lock is held, so the coroutine cannot suspend with the mutex
  // taken and resume on another thread.
  async::Task<void> on_notification(Notification n) override {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(n));
    co_return;
  }
};

class NullClient : public ClientHandler {
public:
  InitializeRequestParams get_info() override {
    InitializeRequestParams p;
    p.protocol_version = std::string(protocol_version::latest);
    p.client_info = Implementation{"test-client", "0.1", std::nullopt};
    return p;
  }
  async::Task<std::expected<Json, ErrorObject>> handle_request(Request r, RequestContext) override {
    co_return std::unexpected(ErrorObject{error_code::method_not_found, r.method, {}});
  }
  async::Task<void> handle_notification(Notification) override { co_return; }
};

class PeerTest : public ::testing::Test {
protected:
  // Declared first and therefore destroyed last: the peers and the server handler below go away
  // while their runtime still exists.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<TestServer> server = std::make_shared<TestServer>();
  std::shared_ptr<Peer> server_peer;
  std::shared_ptr<Peer> client;

  void SetUp() override {
    auto [c, s] = make_in_process_transports();
    // The server has to be serving before the blocking call below, since the handshake waits for
    // its answer.
    server_peer = serve(runtime.executor(), std::move(s), server);
    auto session = runtime.block_on(start_client(runtime.executor(), std::move(c), std::make_shared<NullClient>(),
                                                 VersionPolicy::for_version(std::nullopt)));
    ASSERT_TRUE(session) << session.error().display();
    client = session->peer;
  }
  // `client` is null when SetUp failed its assertion, hence the check. Otherwise the client is
  // stopped and waited for before the members are destroyed.
  void TearDown() override {
    if (client) {
      client->cancel();
      runtime.block_on(client->wait_stopped());
    }
  }
};

TEST_F(PeerTest, RequestsAreCorrelatedAndErrorsPassThrough) {
  // The server returns the params it received, so the checks below see what the client really
  // sent: the caller's "a" plus what the client added.
  auto echoed = runtime.block_on(client->request("echo", Json{{"a", 1}}));
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ((*echoed)["a"], 1);
  // Requests carry a progress token in "_meta".
  EXPECT_TRUE((*echoed)["_meta"].contains("progressToken"));

  auto failed = runtime.block_on(client->request("fail", std::nullopt));
  ASSERT_FALSE(failed);
  // Kind `mcp` marks an error the server answered with; its code, message and data must arrive
  // unchanged.
  ASSERT_EQ(failed.error().kind(), ServiceError::Kind::mcp);
  EXPECT_EQ(*failed.error().error_object(), (ErrorObject{-32000, "no", Json("why")}));

  auto unknown = runtime.block_on(client->request("nope", std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error_object()->code, -32601);
  EXPECT_EQ(unknown.error().error_object()->message, "nope");
}

// Sending and waiting are separate calls here, so the request's identifier can be compared with
// the one in the notice.
TEST_F(PeerTest, TimeoutSendsExactlyOneCancellationNotice) {
  auto pending = client->send_request("hang", std::nullopt);
  ASSERT_TRUE(pending);
  // Copied now because `pending` is moved into the wait below.
  const RequestId id = pending->id;
  auto outcome = runtime.block_on(client->wait_response(std::move(*pending), 50ms));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ServiceError::Kind::timeout);
  // The limit is shown as an ISO 8601 duration: 50 ms becomes 0.05 seconds, "PT0.05S".
  EXPECT_EQ(outcome.error().display(), "request timeout after PT0.05S");
  // A later round trip proves the server has read everything sent before it.
  ASSERT_TRUE(runtime.block_on(client->request("echo", std::nullopt)));
  auto notices = server->cancellations();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ((*notices[0].params)["requestId"], id.to_value());
  EXPECT_EQ((*notices[0].params)["reason"], "timed out");
}

// The token is already cancelled when the request is made, and the server must still get one
// notice. The 10 s limit is far enough away that only the token can end the wait.
TEST_F(PeerTest, CancelledTokenSendsRequestThenNotice) {
  async::CancellationSource source;
  source.cancel();
  auto outcome = runtime.block_on(client->request("hang", std::nullopt, 10s, source.token()));
  ASSERT_FALSE(outcome);
  // The caller's error text and the notice's reason differ: `cancel()` was given no reason, so the
  // caller sees "<unknown>", while the server is told "operation cancelled".
  EXPECT_EQ(outcome.error().display(), "task cancelled for reason <unknown>");
  ASSERT_TRUE(runtime.block_on(client->request("echo", std::nullopt)));
  auto notices = server->cancellations();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ((*notices[0].params)["reason"], "operation cancelled");
}

TEST_F(PeerTest, EndOfServerFailsPendingAndLaterRequestsWithTransportClosed) {
  auto pending = client->send_request("hang", std::nullopt);
  ASSERT_TRUE(pending);
  // Ends the server side while "hang" is still open; the pending request must fail with the closed
  // transport and not run into its 10 s limit.
  server_peer->cancel();
  auto outcome = runtime.block_on(client->wait_response(std::move(*pending), 10s));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ServiceError::Kind::transport_closed);
  // Waits until the client has stopped, so that the calls below meet a finished peer and not one
  // still shutting down.
  runtime.block_on(client->wait_stopped());
  auto later = client->send_request("echo", std::nullopt);
  // The refusal comes from `send_request` itself, before there is anything to wait for.
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "Transport closed");
  auto note = runtime.block_on(client->notify("x"));
  EXPECT_FALSE(note);
}

// Three modes are covered: no version negotiates, an unlisted newer revision is exact, and an
// older one is legacy.
TEST(VersionPolicyTest, FormsAndOfferedRevision) {
  auto negotiate = VersionPolicy::for_version(std::nullopt);
  EXPECT_EQ(negotiate.mode, VersionPolicy::Mode::negotiate);
  // Order matters: the first entry is the one offered, and the second equals the legacy fallback.
  EXPECT_EQ(negotiate.preferred, (std::vector<std::string>{"2026-07-28", "2025-11-25"}));
  EXPECT_EQ(negotiate.offered(), "2026-07-28");
  EXPECT_EQ(negotiate.legacy_fallback, "2025-11-25");
  EXPECT_EQ(VersionPolicy::for_version("2026-07-28").offered(), "2026-07-28");
  EXPECT_EQ(VersionPolicy::for_version("2027-01-01").mode, VersionPolicy::Mode::exact);
  // In this exact case nothing is offered, whereas the legacy case below offers the very version
  // it was given.
  EXPECT_EQ(VersionPolicy::for_version("2027-01-01").offered(), std::nullopt);
  auto legacy = VersionPolicy::for_version("2025-06-18");
  EXPECT_EQ(legacy.mode, VersionPolicy::Mode::legacy);
  EXPECT_EQ(legacy.offered(), "2025-06-18");
}

}  // namespace
}  // namespace tovan::mcp
