// The connection against a raw line peer on the other end of an in-memory pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/mcp/duplex_pipe.hpp>

namespace tovan::acp_protocol {
namespace {

using namespace std::chrono_literals;

// The editor's end: whole messages in and out.
struct Peer {
  std::unique_ptr<mcp::StreamTransport> transport;

  // Waits at most five seconds and throws on a timeout, a transport error or the end of the
  // stream, so a missing message fails the test instead of hanging it.
  async::Task<mcp::Message> next() {
    auto got = co_await async::with_timeout(transport->receive(), 5s);
    if (!got || !*got) throw std::runtime_error("no message from the connection");
    co_return std::move(**got);
  }
  async::Task<void> send(mcp::Message m) {
    auto sent = co_await transport->send(std::move(m));
    if (!sent) throw std::runtime_error("send failed");
  }
};

// Wraps the connection's run so that its final result reaches the test through the oneshot. All
// arguments are taken by value and moved on, since the task outlives the call that spawned it.
async::Task<void> run(std::unique_ptr<mcp::Transport> t, ConnectionOptions o, Handler h, async::CancellationToken s,
                      async::OneshotSender<std::expected<void, Error>> done) {
  auto r = co_await run_connection(std::move(t), std::move(o), std::move(h), std::move(s));
  (void)std::move(done).send(std::move(r));
}

class ConnectionTest : public ::testing::Test {
protected:
  // Handlers run on these four worker threads while the test body blocks on its own, so state they
  // share needs a lock or an atomic.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  Peer peer;
  async::CancellationSource shutdown;
  async::OneshotReceiver<std::expected<void, Error>> outcome;
  // A copy set by on_start, which lets a test use the handle after the run has ended.
  ConnectionHandle handle;
  // Guards seen.
  std::mutex mutex;
  std::vector<std::string> seen;  // methods in the order the handler got them

  // Joins the connection under test and the peer by the two ends of one pipe, wraps the handler so
  // that each method is noted, and spawns the run. Call it once, before any of the helpers below,
  // which need the peer transport and outcome it sets.
  void start(Handler handler) {
    auto [a, b] = mcp::make_duplex_pipe();
    peer.transport = std::make_unique<mcp::StreamTransport>(std::move(b.reader), std::move(b.writer), "peer");
    auto transport = std::make_unique<mcp::StreamTransport>(std::move(a.reader), std::move(a.writer), "agent");
    auto [tx, rx] = async::make_oneshot<std::expected<void, Error>>();
    outcome = std::move(rx);
    ConnectionOptions options{.name = "test", .peer_role = "client",
                              .on_start = [this](const ConnectionHandle& h) { handle = h; }};
    // Notes the method before passing the message on, so seen holds the order of arrival even when
    // a handler fails. The handler is captured by value because it is used after start has
    // returned.
    auto recording = [this, handler](Incoming m, ConnectionHandle c) -> async::Task<std::expected<void, Error>> {
      {
        std::lock_guard lock(mutex);
        seen.push_back(method_of(m));
      }
      co_return co_await handler(std::move(m), std::move(c));
    };
    runtime.spawn(run(std::move(transport), std::move(options), recording, shutdown.token(), std::move(tx)));
  }

  mcp::Message next() { return runtime.block_on(peer.next()); }
  void send(mcp::Message m) { runtime.block_on(peer.send(std::move(m))); }
  void end_input() { runtime.block_on(peer.transport->close_writer()); }
  // Throws if the run hasn't ended within five seconds or its sender vanished without a result;
  // otherwise gives the run's own result, which may itself be an error.
  std::expected<void, Error> finished() {
    auto r = runtime.block_on(async::with_timeout(outcome.receive(), 5s));
    if (!r || !*r) throw std::runtime_error("the connection did not end");
    return std::move(**r);
  }
};

// Shows both ways to answer: "echo" uses the responder, while "fail" and unknown methods return an
// error that the connection is expected to send as the response. Notifications are accepted
// without a reply.
async::Task<std::expected<void, Error>> basic(Incoming m, ConnectionHandle) {
  if (auto* r = std::get_if<IncomingRequest>(&m)) {
    if (r->method == "echo") co_return co_await r->responder.respond(r->params.value_or(Json::object()));
    if (r->method == "fail") co_return std::unexpected(invalid_params(Json("why")));
    co_return std::unexpected(method_not_found());
  }
  co_return std::expected<void, Error>();
}

// Tasks the handlers below start on the connection.
async::Task<void> ask_client(ConnectionHandle c, Responder responder) {
  std::string method = "client/question";
  std::optional<Json> params = Json{{"q", 1}};
  auto asked = co_await c.request(std::move(method), std::move(params));
  if (asked) {
    (void)co_await responder.respond(*asked);
  } else {
    (void)co_await responder.respond_error(asked.error());
  }
}

// as_tuple hands over the wait's error code as a value instead of throwing, so the reply below is
// reached when the wait ends with an error.
async::Task<void> answer_when_cancelled(Responder responder) {
  (void)co_await responder.cancellation().cancelled(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)co_await responder.respond_error(request_cancelled());
}

// Asks under a token the test can cancel and answers with the resulting error. A successful answer
// would be wrong here, and is turned into an internal error so that the test's comparison fails.
async::Task<void> ask_until(ConnectionHandle c, Responder responder, async::CancellationToken token) {
  std::string method = "client/slow";
  auto asked = co_await c.request(std::move(method), std::nullopt, token);
  Error error = asked ? internal_error() : asked.error();
  (void)co_await responder.respond_error(std::move(error));
}

async::Task<void> ask_unanswered(ConnectionHandle c) {
  std::string method = "client/never";
  (void)co_await c.request(std::move(method), std::nullopt);
}

async::Task<void> nothing() { co_return; }

TEST_F(ConnectionTest, RequestsAreAnsweredByTheHandlerOrWithItsError) {
  start(basic);
  send(mcp::Request{1, "echo", Json{{"a", 1}}});
  send(mcp::Notification{"note", std::nullopt});
  send(mcp::Request{RequestId(std::string("two")), "fail", std::nullopt});
  send(mcp::Request{3, "nope", std::nullopt});

  // Three answers for four messages: the notification between the requests yields none. Number and
  // string ids must come back in the form they were sent.
  EXPECT_EQ(next(), mcp::Message(mcp::Response{1, Json{{"a", 1}}}));
  EXPECT_EQ(next(), mcp::Message(mcp::ErrorResponse{RequestId("two"), Error{-32602, "Invalid params", Json("why")}}));
  EXPECT_EQ(next(), mcp::Message(mcp::ErrorResponse{RequestId(3), Error{-32601, "Method not found", std::nullopt}}));
  end_input();
  EXPECT_TRUE(finished());
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"echo", "note", "fail", "nope"}));
}

TEST_F(ConnectionTest, AnswersToOurRequestsPassTheHandlerToTheWaitingOperation) {
  // Incremented on a worker thread and read by the test body.
  std::atomic<int> routed = 0;
  start([&routed](Incoming m, ConnectionHandle c) -> async::Task<std::expected<void, Error>> {
    // The question "client/question" and its answer travel inside the client's request 1: the peer
    // reads the question, replies to it, and only then gets the answer to 1.
    if (auto* r = std::get_if<IncomingRequest>(&m)) {
      // Ask the client and answer with what it said, in a task of the connection.
      co_return c.spawn(ask_client(c, r->responder));
    }
    if (auto* a = std::get_if<IncomingResponse>(&m)) {
      EXPECT_EQ(a->method, "client/question");
      EXPECT_EQ(a->role, "client");
      ++routed;
      // The handler sees the response first and must deliver it for the waiting ask_client to go
      // on.
      co_return a->router.deliver();
    }
    co_return std::expected<void, Error>();
  });
  send(mcp::Request{1, "ask", std::nullopt});
  auto question = next();
  auto* q = std::get_if<mcp::Request>(&question);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->method, "client/question");
  // Ids the connection makes are strings in the text form of a UUID: 36 characters, with the
  // version digit 4 at index 14.
  ASSERT_FALSE(q->id.is_number());
  EXPECT_EQ(q->id.string().size(), 36u);
  EXPECT_EQ(q->id.string()[14], '4');

  send(mcp::Response{RequestId(std::string("unknown")), Json(0)});  // dropped, never routed
  send(mcp::ErrorResponse{q->id, Error{-32000, "Authentication required", std::nullopt}});
  EXPECT_EQ(next(), mcp::Message(mcp::ErrorResponse{RequestId(1), Error{-32000, "Authentication required", std::nullopt}}));
  // Exactly one: the response with the unknown id did not reach the handler.
  EXPECT_EQ(routed.load(), 1);
  end_input();
  EXPECT_TRUE(finished());
}

TEST_F(ConnectionTest, CancellationCrossesTheWireBothWays) {
  // Captured by reference in the handler, so it has to live until the run has finished.
  async::CancellationSource give_up;
  start([&give_up](Incoming m, ConnectionHandle c) -> async::Task<std::expected<void, Error>> {
    auto* r = std::get_if<IncomingRequest>(&m);
    if (r == nullptr) co_return std::expected<void, Error>();
    if (r->method == "hang") {
      co_return c.spawn(answer_when_cancelled(r->responder));
    }
    co_return c.spawn(ask_until(c, r->responder, give_up.token()));
  });

  send(mcp::Request{1, "hang", std::nullopt});
  // The id names the request to cancel; the notification itself is not answered, only request 1
  // is, with the cancelled error.
  send(mcp::Notification{"$/cancel_request", Json{{"requestId", 1}}});
  EXPECT_EQ(next(), mcp::Message(mcp::ErrorResponse{RequestId(1), Error{-32800, "Request cancelled", std::nullopt}}));

  send(mcp::Request{2, "ask", std::nullopt});
  auto slow = next();
  auto* q = std::get_if<mcp::Request>(&slow);
  ASSERT_NE(q, nullptr);
  give_up.cancel();
  // The other direction: cancelling the local token tells the peer to drop the connection's
  // question, under the question's own id, and request 2 is then answered with the same cancelled
  // error.
  EXPECT_EQ(next(), mcp::Message(mcp::Notification{"$/cancel_request", Json{{"requestId", q->id.to_value()}}}));
  EXPECT_EQ(next(), mcp::Message(mcp::ErrorResponse{RequestId(2), Error{-32800, "Request cancelled", std::nullopt}}));
  end_input();
  EXPECT_TRUE(finished());
}

TEST_F(ConnectionTest, ShutdownSendsWhatIsQueuedAndClosesTheRunner) {
  // Two requests with different ends: "wait" leaves a task that can't complete by itself, and
  // "quit" answers and then cancels the run from inside its handler.
  start([this](Incoming m, ConnectionHandle c) -> async::Task<std::expected<void, Error>> {
    auto* r = std::get_if<IncomingRequest>(&m);
    if (r == nullptr) co_return std::expected<void, Error>();
    if (r->method == "quit") {
      // Answered before the cancel, so the test can check that a response already handed over
      // still reaches the peer.
      auto answered = co_await r->responder.respond(Json::object());
      shutdown.cancel();
      co_return answered;
    }
    // Waits for the client, which never answers: the run ends all the same.
    co_return c.spawn(ask_unanswered(c));
  });
  send(mcp::Request{1, "wait", std::nullopt});
  // Reading the connection's question proves that the waiting task is running before the shutdown
  // begins.
  EXPECT_TRUE(std::holds_alternative<mcp::Request>(next()));
  send(mcp::Request{2, "quit", std::nullopt});
  EXPECT_EQ(next(), mcp::Message(mcp::Response{2, Json::object()}));
  EXPECT_TRUE(finished());
  // The writing side is closed: the peer reads the end of its input.
  auto rest = runtime.block_on(async::with_timeout(peer.transport->receive(), 5s));
  // The first check says the wait did not time out, the second that it brought no message.
  ASSERT_TRUE(rest);
  EXPECT_FALSE(*rest);
  EXPECT_TRUE(handle.closed());
  // A handle kept past the end refuses new work with an error instead of taking it: spawn reports
  // -32603, and notify fails as well.
  auto late = handle.spawn(nothing());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, -32603);
  auto note = runtime.block_on(handle.notify("late", std::nullopt));
  EXPECT_FALSE(note);
}

}  // namespace
}  // namespace tovan::acp_protocol
