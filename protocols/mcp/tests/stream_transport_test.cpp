/*
 * Feeds raw bytes to a stream transport and checks both the messages it yields and the bytes it
 * writes back. A rig connects the transport to two byte pipes, one filled with the input
 * beforehand and one that collects replies. Tests usually drain the messages first, then look at
 * the failure or the replies; reading the replies destroys the transport, so that step comes last.
 * The final test uses the in-process transport pair instead of a rig.
 */
#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/mcp/stream_transport.hpp>

namespace tovan::mcp {
namespace {

class StreamTransportTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};

  // The transport reads `input`; what it writes back is collected from the other end.
  struct Rig {
    std::unique_ptr<StreamTransport> transport;
    std::unique_ptr<ByteReader> replies;
  };
  // The whole input is written before anything reads, so the pipe has to take it without a reader.
  // The coroutine owns the writer and releases it when done, which gives the transport an end of
  // input after the last byte.
  Rig rig(std::string input, std::size_t max_line = base::kMaxLineBytes) {
    auto [to_transport_r, to_transport_w] = make_byte_pipe();
    auto [from_transport_r, from_transport_w] = make_byte_pipe();
    runtime.block_on([](std::unique_ptr<ByteWriter> w, std::string bytes) -> async::Task<void> {
      (void)co_await w->write_all(bytes);
    }(std::move(to_transport_w), std::move(input)));
    return Rig{std::make_unique<StreamTransport>(std::move(to_transport_r), std::move(from_transport_w), "test",
                                                 UnparsableLines::drop, max_line),
               std::move(from_transport_r)};
  }

  // Stops when `receive` yields nothing, which happens at a normal end and after a failure alike;
  // `failure()` tells the two apart.
  std::vector<Message> receive_all(StreamTransport& t) {
    return runtime.block_on([](StreamTransport& t) -> async::Task<std::vector<Message>> {
      std::vector<Message> out;
      while (auto m = co_await t.receive()) {
        out.push_back(std::move(*m));
      }
      co_return out;
    }(t));
  }

  std::string replies(Rig& r) {
    // Without this the loop below would wait for more bytes once the replies were read. The rig's
    // transport is null afterwards.
    r.transport.reset();  // ends the reply stream
    return runtime.block_on([](ByteReader& reader) -> async::Task<std::string> {
      std::string out;
      char buf[4096];
      while (true) {
        auto n = co_await reader.read_some(buf);
        // A read error and a zero-byte read both count as the end; longer replies are gathered
        // over several rounds.
        if (!n || *n == 0) {
          break;
        }
        out.append(buf, *n);
      }
      co_return out;
    }(*r.replies));
  }
};

// Five pieces go in: a blank CRLF line, "a" ended by CRLF, a blank LF line, "b" behind a byte
// order mark in mid-stream, and "c" with no line end. Three messages come out, and the blank lines
// draw no reply.
TEST_F(StreamTransportTest, FramingToleratesCrLfBomBlankLinesAndUnterminatedLastLine) {
  auto r = rig(
      "\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"a\"}\r\n"
      "\n"
      "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"method\":\"b\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"c\"}");
  auto got = receive_all(*r.transport);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<Notification>(got[0]).method, "a");
  EXPECT_EQ(std::get<Notification>(got[1]).method, "b");
  EXPECT_EQ(std::get<Notification>(got[2]).method, "c");
  EXPECT_EQ(replies(r), "");
}

// A line of the budget passes; one byte more ends the stream with the cause, ended by a
// line feed or not, and what came before it is delivered.
TEST_F(StreamTransportTest, ALineOverTheBudgetEndsTheStreamWithItsCause) {
  // This line is 30 bytes and the next 31, so a budget of `fits.size()` separates them by one
  // byte. The line feed does not count towards it.
  const std::string fits = R"({"jsonrpc":"2.0","method":"a"})";
  const std::string over = R"({"jsonrpc":"2.0","method":"ab"})";
  // In the first form a valid line follows the long one; it must not be delivered, so the count
  // stays at one in both.
  for (const std::string& tail : {over + "\n" + fits + "\n", over}) {
    auto r = rig(fits + "\n" + tail, fits.size());
    auto got = receive_all(*r.transport);
    ASSERT_EQ(got.size(), 1u) << tail;
    EXPECT_EQ(std::get<Notification>(got[0]).method, "a");
    ASSERT_TRUE(r.transport->failure().has_value()) << tail;
    EXPECT_EQ(r.transport->failure()->message, "Failed to read from test: a line longer than 30 bytes");
  }
  // The counterpart at exactly 30 bytes: the message arrives and the stream ends with no failure.
  auto whole = rig(fits + "\n", fits.size());
  EXPECT_EQ(receive_all(*whole.transport).size(), 1u);
  EXPECT_FALSE(whole.transport->failure().has_value());
}

// Text that is not JSON vanishes without an answer, while JSON that is no message is answered with
// -32600 and no "id". Neither stops the reading, so the response on the third line still arrives.
TEST_F(StreamTransportTest, JunkIsDroppedAndNonMessagesAnsweredWithInvalidRequest) {
  auto r = rig(
      "Starting server on stdio...\n"
      "{\"hello\":\"world\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  auto got = receive_all(*r.transport);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Response>(got[0]).id, RequestId(1));
  EXPECT_EQ(replies(r), "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Invalid request\"}}\n");
}

TEST_F(StreamTransportTest, SendWritesOneLineAndFailsAfterClose) {
  // Empty input puts the reading side at its end at once; sending must work regardless.
  auto r = rig("");
  auto first = runtime.block_on(r.transport->send(Notification{"x", std::nullopt}));
  EXPECT_TRUE(first);
  EXPECT_TRUE(runtime.block_on(r.transport->close()));
  auto after = runtime.block_on(r.transport->send(Notification{"y", std::nullopt}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, TransportError::Kind::not_connected);
  EXPECT_EQ(after.error().message, "Transport is closed");
  // Only "x" is in the output, so the refused "y" left no bytes behind. What was written before
  // the close can still be read.
  EXPECT_EQ(replies(r), "{\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n");
}

}  // namespace
}  // namespace tovan::mcp

namespace tovan::mcp {
namespace {

// The first message is received before the close, so the second `receive` can only report the end.
// The check inside the coroutine is an EXPECT because the ASSERT macros use a plain `return`,
// which a coroutine cannot contain.
TEST_F(StreamTransportTest, ClosingOneEndEndsTheOthersReading) {
  auto [client, server] = make_in_process_transports();
  auto got = runtime.block_on([](Transport& c, Transport& s) -> async::Task<std::optional<Message>> {
    Message first_message = Notification{"first", std::nullopt};
    (void)co_await c.send(std::move(first_message));
    auto first = co_await s.receive();
    EXPECT_TRUE(first);
    (void)co_await c.close();
    co_return co_await s.receive();
  }(*client, *server));
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace tovan::mcp
