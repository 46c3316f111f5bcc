/*
 * Checks the loopback server from the client's side of a real socket, comparing the bytes on the
 * wire and the requests it recorded. `talk` sends a request as literal text and collects the
 * answer, so framing such as chunk sizes is seen exactly as sent. Each test starts its own server
 * and scripts it before talking to it.
 */
#include "tovan/loopback/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tovan::loopback {
namespace {

using boost::asio::ip::tcp;

// Sends raw bytes and reads until the server closes or `until` appears.
std::string talk(const Server& server, const std::string& bytes, std::string_view until = {}) {
  boost::asio::io_context ctx;
  tcp::socket s(ctx);
  s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
  boost::asio::write(s, boost::asio::buffer(bytes));
  std::string out;
  char buf[4096];
  // Without `until` this ends only when the server closes, so the request has to carry
  // `Connection: close` or the reply has to end in a close; otherwise the read blocks.
  for (;;) {
    boost::system::error_code ec;
    auto n = s.read_some(boost::asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec || (!until.empty() && out.find(until) != std::string::npos)) break;
  }
  return out;
}

TEST(LoopbackServer, RecordsRequestsByteExactAndAnswersInOrder) {
  Server server;
  server.reply(Reply::json(201, R"({"a":1})"));
  server.reply(Reply(200).header("Content-Type", "text/event-stream").chunk("data: x\n\n").chunk("data: y\n\n"));
  const std::string req1 = "POST /v1/x?q=1 HTTP/1.1\r\nHost: h\r\nX-Key: Secret\r\nContent-Length: 3\r\n\r\nabc";
  const std::string req2 = "GET /two HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // Both requests go out in one write, so the server has to split them itself; the `Connection:
  // close` of the second ends the read.
  auto out = talk(server, req1 + req2);
  EXPECT_NE(out.find("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}"),
            std::string::npos);
  // `data: x` and two line feeds make 7 + 2 = 9 bytes, hence the size 9 on each chunk.
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n\r\n9\r\ndata: x\n\n\r\n9\r\ndata: y\n\n\r\n0\r\n\r\n"),
            std::string::npos);
  ASSERT_EQ(server.request_count(), 2u);
  auto r = server.request(0);
  EXPECT_EQ(r.raw, req1);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/x?q=1");
  EXPECT_EQ(r.header("x-key"), "Secret");
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(server.request(1).raw, req2);
}

TEST(LoopbackServer, CloseMidBodyAndRawBytes) {
  Server server;
  // The raw segment marks the head as sent, so the status and header given to `Reply(200)` never
  // reach the client. Ten bytes are promised and three sent before the close.
  server.reply(Reply(200).header("Content-Length", "10").raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").close());
  auto out = talk(server, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
}

TEST(LoopbackServer, SseDataFramesEachPayload) {
  Server server;
  server.reply(Reply::sse_data({R"({"a":1})", "[DONE]"}));
  auto out = talk(server, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The sizes are hexadecimal: 6 for `data: `, 7 for the JSON and 2 line feeds make 15, or f;
  // `[DONE]` is one shorter, 14 or e.
  EXPECT_NE(out.find("f\r\ndata: {\"a\":1}\n\n\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n"), std::string::npos) << out;
}

TEST(LoopbackServer, HandlerAnswersWhenNothingIsQueued) {
  Server server;
  server.handle([](const RecordedRequest& r) { return Reply::text(200, "echo " + r.target); });
  auto out = talk(server, "GET /abc HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("echo /abc"), std::string::npos);
}

TEST(LoopbackServer, WithoutKeptBodiesTheHandlerStillReadsEachBody) {
  Server server(ServerOptions{.keep_bodies = false});
  server.handle([](const RecordedRequest& r) { return Reply::text(200, "got " + r.body); });
  auto out = talk(server, "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(out.find("got hello"), std::string::npos) << out;
  ASSERT_EQ(server.request_count(), 1u);
  const auto r = server.request(0);
  EXPECT_EQ(r.target, "/a");
  // Body and raw bytes are dropped after the handler has run, while the method, target and headers
  // stay in the record.
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.raw.empty());
}

}  // namespace
}  // namespace tovan::loopback
