/*
 * Replays Responses events and checks the items that come out of them. Text is passed on as it
 * arrives, while tool calls are held back for one closing message that also carries the usage.
 * Most tests feed recorded lines straight to the parser through `recorded`; the last one sends the
 * events over a loopback connection to cover the splitting of the body too. The payload constants
 * form one answer, numbered 0 to 4, from which each test picks the events it needs.
 */
#include "tovan/openai_compatible/responses_stream.hpp"

#include <gtest/gtest.h>

#include "drain_stream.hpp"
#include "memory_request_log.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::openai_compatible {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;
using wire_formats::openai::StreamResult;

using testing::MemoryLog;

using testing::drain;

// Gives the response id that the items of the stream are expected to carry.
const std::string kCreated =
    R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_9","object":"response","created_at":1,"status":"in_progress","model":"gpt-5"}})";
const std::string kDelta =
    R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m","output_index":0,"content_index":0,"delta":"Hi"})";
// Repeats in full the text already sent by `kDelta`, which lets a test catch it being delivered
// twice.
const std::string kMessageDone =
    R"({"type":"response.output_item.done","sequence_number":2,"output_index":0,"item":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hi"}]}})";
// Has an item id but no call id, so the parser must fall back on the item id.
const std::string kCallDone =
    R"({"type":"response.output_item.done","sequence_number":3,"output_index":1,"item":{"type":"function_call","id":"fc_7","name":"read","arguments":"{\"path\":\"a\"}","status":"completed"}})";
const std::string kCompleted =
    R"({"type":"response.completed","sequence_number":4,"response":{"id":"resp_9","object":"response","created_at":1,"status":"completed","model":"gpt-5",)"
    R"("usage":{"input_tokens":12,"output_tokens":3,"total_tokens":15}}})";

// Builds the lines an event stream would have: a "data: " line for each payload and a blank line
// to end the event. With the default log nothing is recorded for the test to read.
provider::MessageStreamPtr recorded(std::vector<std::string> payloads, provider::RequestLog log = {}) {
  std::vector<std::string> lines;
  for (auto& p : payloads) {
    lines.push_back("data: " + p);
    lines.emplace_back();
  }
  return responses_stream(wire_formats::openai::lines_of(std::move(lines)), std::move(log));
}

TEST(ResponsesStream, TextFirstThenOneClosingMessageAllLogged) {
  MemoryLog logger;
  auto log = provider::RequestLog::start(provider::ModelConfig::for_model("gpt-5"), provider::Json::object(), &logger);
  ASSERT_TRUE(log);
  // Five events give two items. The delta becomes the first, and the completion releases the
  // second, which holds the call. The other events give no item of their own.
  auto items = drain(recorded({kCreated, kDelta, kMessageDone, kCallDone, kCompleted}, std::move(*log)));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0] && items[0]->message);
  EXPECT_EQ(items[0]->message->as_concat_text(), "Hi");
  // The delta has no response id; it was remembered from the created event.
  EXPECT_EQ(items[0]->message->id, "resp_9");
  // Usage is not known until the completed event, so the text item has none.
  EXPECT_FALSE(items[0]->usage);

  ASSERT_TRUE(items[1] && items[1]->message && items[1]->usage);
  const auto& closing = *items[1]->message;
  ASSERT_EQ(closing.content.size(), 1u);  // the streamed text is not repeated
  const auto& call = std::get<conversation::ToolRequest>(closing.content[0]);
  EXPECT_EQ(call.id, "fc_7");  // no call_id: the item id keys the call
  EXPECT_EQ(call.tool_call->name, "read");
  EXPECT_EQ(provider::compact(*call.tool_call->arguments), R"({"path":"a"})");
  EXPECT_EQ(items[1]->usage->usage.total_tokens, 15);
  // With no incomplete details to name a reason, the status of the response is reported as the
  // finish reason.
  EXPECT_EQ(items[1]->usage->finish_reasons, std::vector<std::string>{"completed"});
  EXPECT_EQ(items[1]->usage->response_id, "resp_9");
  // The payload reports no cost, and an absent cost must stay empty instead of becoming zero.
  EXPECT_FALSE(items[1]->usage->cost);

  ASSERT_EQ(logger.lines.size(), 3u);  // the request, then one line per item
  EXPECT_NE(logger.lines[1].find(R"("text":"Hi")"), std::string::npos) << logger.lines[1];
  EXPECT_NE(logger.lines[2].find(R"("total_tokens":15)"), std::string::npos) << logger.lines[2];
}

TEST(ResponsesStream, OutputLimitAndServerFailures) {
  const std::string incomplete =
      R"({"type":"response.incomplete","sequence_number":4,"response":{"id":"resp_9","object":"response","created_at":1,)"
      R"("status":"incomplete","model":"gpt-5","incomplete_details":{"reason":"max_output_tokens"}}})";
  // The incomplete event ends the stream, so the delta queued behind it must not appear as a
  // second item.
  auto cut = drain(recorded({kCreated, incomplete, kDelta}));
  ASSERT_EQ(cut.size(), 1u);
  ASSERT_TRUE(cut[0] && cut[0]->message && cut[0]->usage);
  // Reaching the limit is a normal end and not an error: the closing message is empty but marked,
  // and the finish reason is the detailed "max_output_tokens", not the status "incomplete".
  EXPECT_TRUE(cut[0]->message->metadata.output_token_limit_reached);
  EXPECT_TRUE(cut[0]->message->content.empty());
  EXPECT_EQ(cut[0]->usage->finish_reasons, std::vector<std::string>{"max_output_tokens"});

  // The first two are failures told by the server and come out as failed requests, with the error
  // object quoted. The third is an event that cannot be parsed, for want of its sequence number,
  // and counts as a network error.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"type":"response.failed","sequence_number":4,"error":{"code":"server_error"}})",
       R"(Request failed: Responses API failed: {"code":"server_error"})"},
      {R"({"type":"error","error":{"message":"slow down"}})", R"(Request failed: Responses API error: {"message":"slow down"})"},
      {R"({"type":"response.output_text.delta","delta":"x"})",
       R"(Network error: Stream decode error: Failed to parse Responses stream event: missing field `sequence_number`: {"type":"response.output_text.delta","delta":"x"})"},
  };
  for (const auto& [payload, text] : failures) {
    // The failure stands between a good delta and a completion. Two items show that text already
    // delivered is kept and that the completion after the failure is not reached.
    auto items = drain(recorded({kDelta, payload, kCompleted}));
    ASSERT_EQ(items.size(), 2u) << payload;
    EXPECT_TRUE(items[0]);
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(items[1].error().display(), text);
  }
}

TEST(ResponsesStream, FailedLogWriteEndsTheStream) {
  MemoryLog logger;
  // The request line takes the one write allowed, so the failure meets the first item. The log
  // error replaces that item, and the second delta and the completion are not delivered.
  logger.fail_after = 1;
  auto log = provider::RequestLog::start(provider::ModelConfig::for_model("gpt-5"), provider::Json::object(), &logger);
  ASSERT_TRUE(log);
  auto items = drain(recorded({kDelta, kDelta, kCompleted}, std::move(*log)));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_EQ(items[0].error().display(), "Execution error: disk full");
}

TEST(ResponsesStream, OverLoopback) {
  loopback::Server server;
  // Event-name lines, a comment, and events cut across chunks, as servers send them.
  server.reply(Reply(200)
                   .header("Content-Type", "text/event-stream")
                   .chunk("event: response.created\ndata: " + kCreated + "\n\n: ping\n\n")
                   .chunk("event: response.output_text.delta\ndata: " + kDelta.substr(0, 40))
                   .pause(20ms)
                   .chunk(kDelta.substr(40) + "\r\n\r\ndata: " + kCallDone + "\n\n")
                   .chunk("event: response.completed\ndata: " + kCompleted + "\n\ndata: [DONE]\n\n"));
  auto client = http::ApiClient::create(server.url("/"), http::NoAuth{}, 10s);
  ASSERT_TRUE(client);
  auto response = run_task(client->api_get(client->request("v1/responses")));
  ASSERT_TRUE(response) << response.error().display();
  auto items = drain(responses_stream(std::move(*response), {}));
  // The comment, the event names and "[DONE]" give no items, so the count matches that of recorded
  // lines. The delta is cut after 40 characters, inside its JSON, and ends with "\r\n" where other
  // events end with "\n".
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0] && items[0]->message);
  EXPECT_EQ(items[0]->message->as_concat_text(), "Hi");
  ASSERT_TRUE(items[1] && items[1]->message && items[1]->usage);
  // The call is the first content of the closing message, as the streamed text is not repeated
  // there.
  EXPECT_EQ(std::get<conversation::ToolRequest>(items[1]->message->content.at(0)).id, "fc_7");
  EXPECT_EQ(items[1]->usage->model, "gpt-5");
  EXPECT_EQ(items[1]->usage->usage.input_tokens, 12);
}

}  // namespace
}  // namespace tovan::openai_compatible
