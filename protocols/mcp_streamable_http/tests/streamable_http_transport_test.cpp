// The streamable HTTP transport's event reader, and its refusal kinds against the scripted
// loopback server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/loopback/server.hpp>
#include <tovan/mcp_streamable_http/sse_reader.hpp>
#include <tovan/mcp_streamable_http/streamable_http_transport.hpp>

namespace tovan::mcp_streamable_http {
namespace {

TEST(SseReader, EventsAcrossPiecesCommentsAndLineEnds) {
  SseReader reader;
  EXPECT_TRUE(reader.feed(": keep-alive\n\nda").empty());
  auto events = reader.feed("ta: {\"a\":1}\r\ndata: x\r\n\r\nevent: other\nid: 7\ndata:y\n\n");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].event, "message");
  EXPECT_EQ(events[0].data, "{\"a\":1}\nx");
  EXPECT_EQ(events[1].event, "other");
  EXPECT_EQ(events[1].id, "7");
  EXPECT_EQ(events[1].data, "y");
  EXPECT_TRUE(reader.feed("data: z\r").empty());
  EXPECT_EQ(reader.feed("\n\r\n").size(), 1U);
}

// What a reconnection resumes from: the last id (also of a priming event) and the
// retry delay; a retry that is no plain number is ignored.
TEST(SseReader, KeepsLastEventIdAndRetryForResumption) {
  SseReader reader;
  EXPECT_FALSE(reader.last_event_id());
  EXPECT_FALSE(reader.retry());
  auto priming = reader.feed("id: e-1\nretry: 500\ndata: \n\n");
  ASSERT_EQ(priming.size(), 1U);
  EXPECT_TRUE(priming[0].data.empty());
  EXPECT_EQ(reader.last_event_id(), "e-1");
  EXPECT_EQ(reader.retry(), std::chrono::milliseconds(500));
  for (const char* junk : {"retry: 5s\n\n", "retry: -1\n\n", "retry:\n\n", "retry: 99999999999\n\n"}) {
    (void)reader.feed(junk);
    EXPECT_EQ(reader.retry(), std::chrono::milliseconds(500)) << junk;
  }
  auto events = reader.feed("id: e-2\ndata: {}\n\n");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].id, "e-2");
  EXPECT_EQ(reader.last_event_id(), "e-2");
}

// An event over the budget, as one long line or as many data lines, stops the reader;
// events completed before it still come out.
TEST(SseReader, AnEventOverTheBudgetStopsTheReader) {
  for (const std::string& over : {std::string("data: 0123456789abcdef"), std::string("data: 01234567\ndata: 89abcdef\n")}) {
    SseReader reader(16);
    auto before = reader.feed("data: 0123456789abcde\n\n" + over);
    ASSERT_EQ(before.size(), 1U) << over;
    EXPECT_EQ(before[0].data, "0123456789abcde");
    EXPECT_TRUE(reader.overflowed()) << over;
    EXPECT_TRUE(reader.feed("\n\ndata: {}\n\n").empty()) << over;
  }
  SseReader fits(16);
  EXPECT_EQ(fits.feed("data: 0123456789").size(), 0U);
  EXPECT_FALSE(fits.overflowed());
  EXPECT_EQ(fits.feed("\n\n").size(), 1U);
}

class StreamableHttpTransportTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  http::HttpClientPtr client = http::HttpClient::create({}).value();

  std::unique_ptr<StreamableHttpTransport> transport(std::string uri) {
    return std::make_unique<StreamableHttpTransport>(runtime.executor(), StreamableHttpOptions{std::move(uri), client, {}});
  }
};

TEST_F(StreamableHttpTransportTest, RefusalsKeepTheirKindAndChallenge) {
  loopback::Server server;
  server.reply(loopback::Reply::text(401, "no").header("WWW-Authenticate", "Bearer resource_metadata=\"x\""));
  server.reply(loopback::Reply::text(403, "no").header("WWW-Authenticate", "Bearer error=\"INSUFFICIENT_SCOPE\""));
  server.reply(loopback::Reply::text(403, "forbidden"));
  server.reply(loopback::Reply::json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})").header("Mcp-Session-Id", "abc"));
  server.reply(loopback::Reply(202));
  auto t = transport(server.url("/mcp"));
  auto ping = [] {
    mcp::Request r;
    r.id = mcp::RequestId(std::int64_t{1});
    r.method = "ping";
    return mcp::Message(std::move(r));
  };
  auto first = runtime.block_on(t->send(ping()));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Auth required");
  EXPECT_EQ(first.error().www_authenticate, "Bearer resource_metadata=\"x\"");
  auto second = runtime.block_on(t->send(ping()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Insufficient scope");
  auto third = runtime.block_on(t->send(ping()));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "unexpected server response: HTTP 403: forbidden");
  ASSERT_TRUE(runtime.block_on(t->send(ping())));
  auto answer = runtime.block_on(t->receive());
  ASSERT_TRUE(answer);
  EXPECT_EQ(t->session_id(), "abc");
  ASSERT_TRUE(runtime.block_on(t->send(ping())));
  EXPECT_EQ(server.request(4).header("mcp-session-id"), "abc");
  EXPECT_EQ(server.request(4).header("accept"), "application/json, text/event-stream");
}

// A server that answers a request with an event without end: the request fails with the
// cause rather than as a stream that ended without its answer.
TEST_F(StreamableHttpTransportTest, AnEventStreamWithAnEndlessEventFailsItsRequest) {
  loopback::Server server;
  loopback::Reply flood(200);
  flood.header("Content-Type", "text/event-stream").chunk("id: e-1\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"");
  const std::string mebibyte(1U << 20U, 'x');
  for (int i = 0; i < 65; ++i) flood.chunk(mebibyte);
  server.reply(std::move(flood));
  auto t = transport(server.url("/mcp"));
  mcp::Request ping;
  ping.id = mcp::RequestId(std::int64_t{1});
  ping.method = "ping";
  ASSERT_TRUE(runtime.block_on(t->send(mcp::Message(std::move(ping)))));
  auto answer = runtime.block_on(t->receive());
  ASSERT_TRUE(answer);
  const auto* error = std::get_if<mcp::ErrorResponse>(&*answer);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error.message, "sse event longer than 67108864 bytes");
}

// A server that floods a call's event stream with notifications before its answer: what
// waits unread stays within the inbox's bound, and every message arrives, in order.
TEST_F(StreamableHttpTransportTest, AFloodingServerIsHeldBackAndLosesNothing) {
  constexpr int kFlood = 4000;
  std::vector<std::string> events;
  for (int i = 0; i < kFlood; ++i) {
    events.push_back(fmt::format(R"(data: {{"jsonrpc":"2.0","method":"notifications/message","params":{{"n":{}}}}})", i) +
                     "\n\n");
  }
  events.emplace_back("data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
  loopback::Server server;
  server.reply(loopback::Reply::sse(std::move(events)));
  auto t = transport(server.url("/mcp"));
  mcp::Request ping;
  ping.id = mcp::RequestId(std::int64_t{1});
  ping.method = "ping";
  ASSERT_TRUE(runtime.block_on(t->send(mcp::Message(std::move(ping)))));
  // The reader fills the inbox, then waits for room instead of reading on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (t->waiting() < inbox_capacity && std::chrono::steady_clock::now() < deadline) {
    runtime.block_on(async::sleep_for(std::chrono::milliseconds(10)));
  }
  runtime.block_on(async::sleep_for(std::chrono::milliseconds(100)));
  EXPECT_EQ(t->waiting(), inbox_capacity);
  for (int i = 0; i < kFlood; ++i) {
    auto next = runtime.block_on(t->receive());
    ASSERT_TRUE(next);
    const auto* note = std::get_if<mcp::Notification>(&*next);
    ASSERT_NE(note, nullptr) << i;
    ASSERT_EQ((*note->params)["n"], i);
  }
  auto answer = runtime.block_on(t->receive());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<mcp::Response>(*answer));
  EXPECT_EQ(t->waiting(), 0U);
}

}  // namespace
}  // namespace tovan::mcp_streamable_http
