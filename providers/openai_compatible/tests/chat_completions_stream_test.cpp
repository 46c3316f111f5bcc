/*
 * Checks how streamed HTTP bodies become lines, and lines become message items or errors. Each
 * test queues replies on a loopback server, fetches one as a response and reads it to its end with
 * `drain`. Because `drain` polls once more after the end, the item counts also prove that a stream
 * stays finished after an error. Log behaviour is checked through a `MemoryLog`, which must
 * outlive the stream that writes to it.
 */
#include "tovan/openai_compatible/chat_completions_stream.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "drain_stream.hpp"
#include "memory_request_log.hpp"
#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::openai_compatible {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;
using wire_formats::openai::StreamResult;
using async::Task;

using testing::MemoryLog;

// Takes the next queued reply, so a test must call `server.reply` before it calls this.
http::HttpResponse fetch(loopback::Server& server) {
  auto client = http::ApiClient::create(server.url("/"), http::NoAuth{}, 10s);
  EXPECT_TRUE(client);
  auto r = run_task(client->api_get(client->request("stream")));
  EXPECT_TRUE(r) << r.error().display();
  return std::move(*r);
}

// Puts lines and read errors into one list, an error as "ERR " and its details, so that a single
// comparison covers both content and order.
std::vector<std::string> lines_of_body(loopback::Server& server) {
  auto lines = body_lines(fetch(server));
  // The source is passed as a parameter, not captured, so the coroutine's own frame owns it while
  // it is read.
  return run_task([](std::unique_ptr<wire_formats::openai::LineSource> src) -> async::Task<std::vector<std::string>> {
    // An empty optional ends the loop; a line that is an error does not, and reading goes on after
    // it.
    std::vector<std::string> out;
    while (auto l = co_await src->next_line()) out.push_back(*l ? **l : "ERR " + l->error().details);
    co_return out;
  }(std::move(lines)));
}

using testing::drain;

TEST(BodyLines, SplitsAcrossChunksAndKeepsTheLastLine) {
  loopback::Server server;
  // The cuts fall inside a line and inside the word "data": "data: a" and "b\r\n" must join to
  // "data: ab", and "da" and "ta: c\n" to "data: c". The carriage return is dropped with the line
  // end, blank lines are kept, and "last" counts although no line end follows it.
  server.reply(Reply(200).chunk("data: a").pause(20ms).chunk("b\r\n\r\nda").chunk("ta: c\n\nlast"));
  EXPECT_EQ(lines_of_body(server), (std::vector<std::string>{"data: ab", "", "data: c", "", "last"}));
}

TEST(BodyLines, InvalidUtf8AndBrokenBodiesAreReadErrors) {
  loopback::Server server;
  // The bytes \xff and \xfe cannot occur in UTF-8. The line before them must still arrive, so the
  // error belongs to the bad line and not to the whole body.
  server.reply(Reply(200).chunk("ok\nbad \xff\xfe\n"));
  auto got = lines_of_body(server);
  // Just the first two entries are fixed; what may follow the decode error is left open.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "ok");
  EXPECT_EQ(got[1], "ERR Stream decode error: stream did not contain valid UTF-8");
}

TEST(ChatCompletionsStream, LogsEveryItemAndStopsAtTheFirstError) {
  loopback::Server server;
  // The usage has no total, so the 3 expected below is the sum of 2 and 1. "[DONE]" ends the
  // stream and gives no item of its own.
  server.reply(Reply::sse_data({R"({"id":"r","model":"m","choices":[{"delta":{"content":"hi"}}]})",
                                R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens":1}})", "[DONE]"}));
  MemoryLog logger;
  auto log = provider::RequestLog::start(provider::ModelConfig::for_model("m"), provider::Json::object(), &logger);
  ASSERT_TRUE(log);
  auto items = drain(chat_completions_stream(fetch(server), std::move(*log)));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0] && items[0]->message);
  EXPECT_EQ(items[0]->message->as_concat_text(), "hi");
  ASSERT_TRUE(items[1] && items[1]->usage);
  EXPECT_EQ(items[1]->usage->usage.total_tokens, 3);
  // One line is the request, written by `start`, and the other two are the items in stream order.
  ASSERT_EQ(logger.lines.size(), 3u);
  EXPECT_NE(logger.lines[1].find(R"("text":"hi")"), std::string::npos) << logger.lines[1];
  EXPECT_EQ(logger.lines[2],
            R"({"data":null,"usage":{"input_tokens":2,"output_tokens":1,"total_tokens":3,"cache_read_input_tokens":null,"cache_write_input_tokens":null}})");

  // The bad chunk sits between two good ones. Two items, "a" and then the error, show that "b" is
  // never delivered once parsing has failed.
  server.reply(Reply::sse_data({R"({"choices":[{"delta":{"content":"a"}}]})", "not json",
                                R"({"choices":[{"delta":{"content":"b"}}]})"}));
  auto failed = drain(chat_completions_stream(fetch(server), {}));
  ASSERT_EQ(failed.size(), 2u);
  ASSERT_FALSE(failed[1]);
  EXPECT_TRUE(failed[1].error().details.starts_with("Stream decode error: Failed to parse streaming chunk: "));
}

TEST(ChatCompletionsStream, FailedLogWriteEndsTheStream) {
  loopback::Server server;
  server.reply(Reply::sse_data({R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"content":"b"}}]})"}));
  MemoryLog logger;
  // The request line uses up the one write allowed, so the log starts well and the write for the
  // first item fails. That item is replaced by the error: the caller gets neither "a" nor "b".
  logger.fail_after = 1;
  auto log = provider::RequestLog::start(provider::ModelConfig::for_model("m"), provider::Json::object(), &logger);
  ASSERT_TRUE(log);
  auto items = drain(chat_completions_stream(fetch(server), std::move(*log)));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_EQ(items[0].error().display(), "Execution error: disk full");
}

TEST(ChatCompletionsStream, MidBodyCloseIsAReadError) {
  loopback::Server server;
  // The header promises 500 bytes but the connection closes after one short event. The complete
  // event is still delivered, and the missing rest then shows up as an error instead of a normal
  // end.
  server.reply(Reply(200).header("Content-Length", "500").body("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n").close());
  auto items = drain(chat_completions_stream(fetch(server), {}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0]);
  ASSERT_FALSE(items[1]);
  EXPECT_TRUE(items[1].error().details.starts_with("Stream decode error: ")) << items[1].error().details;
}


// A 200 answer that is no event stream fails in every reader, naming its content type and
// the start of its body cleaned of controls; an event stream with nothing in it was cut off.
TEST(ChatCompletionsStream, ABodyWithoutEventsFailsInEveryReaderNamingWhatCameBack) {
  namespace f = wire_formats;
  using Reader = std::function<provider::MessageStreamPtr(http::HttpResponse)>;
  // The wire-format readers are called directly, without the logging wrapper, so that the same
  // cases can run against all four through one signature.
  const std::vector<std::pair<std::string, Reader>> readers = {
      {"chat", [](http::HttpResponse r) { return f::openai::response_to_streaming_message(body_lines(std::move(r))); }},
      {"responses",
       [](http::HttpResponse r) {
         return f::openai_responses::response_to_streaming_message(body_lines(std::move(r)),
                                                                   f::openai_responses::ServerFailures::RequestFailed);
       }},
      {"anthropic",
       [](http::HttpResponse r) { return f::anthropic::response_to_streaming_message(body_lines(std::move(r))); }},
      {"google", [](http::HttpResponse r) { return f::google::response_to_streaming_message(body_lines(std::move(r))); }},
  };
  // The page has 6 + 300 + 7 = 313 characters. The error keeps the first 160, which are "<html>"
  // and 154 times "x", and adds an ellipsis to mark the cut.
  const std::string long_page = "<html>" + std::string(300, 'x') + "</html>";
  struct Case {
    Reply reply;
    std::string error;
    provider::ProviderErrorKind kind = provider::ProviderErrorKind::RequestFailed;
  };
  // Bodies holding no event at all are refused as `RequestFailed`, the default kind. The last case
  // has the form of an event stream but no answer in it, so it names `NetworkError` itself. A
  // reply without a content type is reported as just "an empty body".
  const std::vector<Case> cases = {
      // Controls are kept for the printer to show; tabs and line ends fold into spaces.
      {Reply::text(200, "<html>\r\n  <body>Bad\x1b[2J \t gateway\a\xE2\x80\xAE</body>\n</html>\n", "text/html"),
       "Request failed: expected an event stream, got text/html: <html> <body>Bad\x1b[2J gateway\a\xE2\x80\xAE</body> </html>"},
      {Reply::json(200, R"({"error":"no"})"), R"(Request failed: expected an event stream, got application/json: {"error":"no"})"},
      {Reply::text(200, long_page, "text/html"),
       "Request failed: expected an event stream, got text/html: " + long_page.substr(0, 160) + "\xE2\x80\xA6"},
      {Reply(200).body(""), "Request failed: expected an event stream, got an empty body"},
      {Reply::text(200, "\n\n", "text/event-stream"),
       "Request failed: expected an event stream, got an empty text/event-stream body"},
      {Reply::sse({": keep-alive\n\n", "event: ping\ndata: {}\n\n"}),
       "Network error: the stream ended before the answer was complete", provider::ProviderErrorKind::NetworkError},
  };
  for (const auto& [name, read] : readers) {
    for (const auto& c : cases) {
      // A new server for each pair of reader and case keeps a reply left unread by one from
      // reaching the next.
      loopback::Server server;
      server.reply(c.reply);
      auto items = drain(read(fetch(server)));
      // One item means that the error is all the reader gives: no empty message before it and
      // nothing after it.
      ASSERT_EQ(items.size(), 1u) << name << ": " << c.error;
      ASSERT_FALSE(items[0]) << name;
      EXPECT_EQ(items[0].error().kind, c.kind) << name;
      EXPECT_EQ(items[0].error().display(), c.error) << name;
    }
  }
}

}  // namespace
}  // namespace tovan::openai_compatible
