/*
 * Exercises one full turn over the Responses endpoint, from the request body to the collected
 * message, against a loopback server. The fixture's make builds a provider with or without
 * streaming, and ask sends a fixed prompt with one tool and collects the result. Tests queue their
 * replies on the fixture's server first, then ask, then look at both the message and the recorded
 * request. Covered are streamed and whole answers, requests refused before sending, malformed
 * replies, retries and streams that break off.
 */
#include "tovan/openai/responses_turn.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::openai {
namespace {

using namespace std::chrono_literals;
using namespace tovan::conversation;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderErrorKind;

// Sets the back-off variable for each test and removes it afterwards, so it does not leak into
// other tests of the same process. It matters most to the retry test, where one ask makes four
// requests.
struct ResponsesTurn : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }

  // Name and path keep their defaults, so the model name alone leads to the Responses endpoint.
  // Tests on this fixture must therefore use models such as gpt-5 or o3; a gpt-4.1 would go to
  // chat completions.
  OpenAiProvider make(bool streaming = true) {
    auto c = http::ApiClient::create(server.url("/"), http::BearerToken{"sk"}, 10s);
    EXPECT_TRUE(c) << c.error();
    OpenAiSettings s;
    s.supports_streaming = streaming;
    return OpenAiProvider(std::move(*c), s);
  }
  // Goes through complete, which collects the stream, so an error in the middle of a stream
  // surfaces here as the result of the whole call.
  std::expected<provider::CompletedMessage, provider::ProviderError> ask(OpenAiProvider& p, ModelConfig config) {
    provider::ToolDefinition shell{"dev__shell", "Run", Json::parse(R"({"type":"object"})")};
    return run_task(p.complete(config, "sys", {Message::user().with_text("q")}, {shell}));
  }

  // A new server for each test, since the framework builds a new fixture each time; request counts
  // start at zero. Providers made in a test body are destroyed before it.
  loopback::Server server;
};

// The opening event of a stream. Its response id becomes the id of the finished message.
const std::string kCreated =
    R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","created_at":1,"status":"in_progress","model":"gpt-5-mini","output":[]}})";

// The text is put into the JSON as it is, without escaping, so quotes and backslashes must not be
// passed. The sequence number is fixed at 1; sending two of these in a row works, so repeated
// numbers are accepted.
std::string delta(const std::string& text) {
  return R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m1","output_index":0,"content_index":0,"delta":")" +
         text + R"("})";
}

TEST_F(ResponsesTurn, StreamedAnswerWithToolCallAndUsage) {
  // Framed by hand, unlike the sse_data replies elsewhere, so that the stream can hold an event
  // line and a keep-alive comment. Both have to be passed over without disturbing the data events
  // around them.
  server.reply(Reply::sse({
      "event: response.created\ndata: " + kCreated + "\n\n",
      ": keep-alive\n\n",
      "data: " + delta("Hel") + "\n\n",
      "data: " + delta("lo") + "\n\n",
      R"(data: {"type":"response.output_item.done","sequence_number":3,"output_index":1,"item":{"type":"function_call","id":"fc1","call_id":"call_1","name":"dev__shell","arguments":"{\"cmd\":\"ls\"}","status":"completed"}})"
      "\n\n",
      R"(data: {"type":"response.completed","sequence_number":4,"response":{"id":"resp_1","object":"response","created_at":1,"status":"completed","model":"gpt-5-mini-2025","output":[],"usage":{"input_tokens":5,"output_tokens":3,"total_tokens":8,"input_tokens_details":{"cached_tokens":2}}}})"
      "\n\n",
  }));
  auto p = make();
  // The -high ending is not part of the model name: the request checked below asks for gpt-5-mini
  // with an effort of high.
  auto done = ask(p, ModelConfig::for_model("gpt-5-mini-high"));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hello");
  EXPECT_EQ(done->message.id, "resp_1");
  // The two text pieces are joined into one item, followed by the tool call.
  ASSERT_EQ(done->message.content.size(), 2u);
  const auto& call = std::get<ToolRequest>(done->message.content[1]);
  // The item has both an id, fc1, and a call_id; the call_id is the one used.
  EXPECT_EQ(call.id, "call_1");
  EXPECT_EQ(call.tool_call->name, "dev__shell");
  EXPECT_EQ(call.tool_call->arguments, Json::parse(R"({"cmd":"ls"})"));
  // The model reported is the one asked for, not the gpt-5-mini-2025 that the server names.
  EXPECT_EQ(done->usage.model, "gpt-5-mini");
  EXPECT_EQ(done->usage.usage.total_tokens, 8);
  EXPECT_EQ(done->usage.usage.cache_read_input_tokens, 2);
  // With no details of an incomplete answer, the status itself serves as finish reason.
  EXPECT_EQ(done->usage.finish_reasons, std::vector<std::string>{"completed"});
  EXPECT_EQ(done->usage.response_id, "resp_1");

  auto req = server.request(0);
  EXPECT_EQ(req.target, "/v1/responses");
  EXPECT_EQ(req.header("authorization"), "Bearer sk");
  auto body = Json::parse(req.body);
  EXPECT_EQ(body["model"], "gpt-5-mini");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"high","summary":"auto"})"));
  // The system prompt travels as the first input item, so the user's question is the second.
  EXPECT_EQ(body["input"][0]["role"], "system");
  EXPECT_EQ(body["input"][1]["content"][0]["text"], "q");
  EXPECT_EQ(body["tools"][0]["name"], "dev__shell");
}

TEST_F(ResponsesTurn, WholeAnswerIsReadAtOnce) {
  server.reply(Reply::json(200, R"({"id":"resp_2","object":"response","created_at":1,"status":"incomplete","model":"other",)"
                                R"("incomplete_details":{"reason":"max_output_tokens"},"output":[)"
                                R"({"type":"reasoning","summary":[{"type":"summary_text","text":"think"}]},)"
                                R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Whole"}]},)"
                                R"({"type":"function_call","id":"fc9","name":"t","arguments":"{\"a\":1}"}],)"
                                R"("usage":{"input_tokens":4,"output_tokens":2,"total_tokens":6,"cost":0.25}})"));
  // Answers the second ask of this test: a reason that is a number and a cost below zero, both to
  // be ignored.
  server.reply(Reply::json(200, R"({"id":"resp_3","object":"response","created_at":1,"status":"completed","model":"o3",)"
                                R"("incomplete_details":{"reason":7},"output":[],"usage":{"input_tokens":1,"output_tokens":0,"total_tokens":1,"cost":-1}})"));
  auto p = make(false);
  ModelConfig config = ModelConfig::for_model("o3");
  config.max_tokens = 50;
  auto done = ask(p, config);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.id, "resp_2");
  ASSERT_EQ(done->message.content.size(), 3u);
  EXPECT_EQ(std::get<ThinkingContent>(done->message.content[0]).thinking, "think");
  EXPECT_EQ(std::get<TextContent>(done->message.content[1]).text, "Whole");
  // This call has no call_id, so its item id is used instead.
  EXPECT_EQ(std::get<ToolRequest>(done->message.content[2]).id, "fc9");
  // Stays false although the finish reason checked below is max_output_tokens.
  EXPECT_FALSE(done->message.metadata.output_token_limit_reached);
  EXPECT_EQ(done->usage.model, "o3");
  // The reason in incomplete_details is preferred to the status "incomplete".
  EXPECT_EQ(done->usage.finish_reasons, std::vector<std::string>{"max_output_tokens"});
  EXPECT_EQ(done->usage.cost, 0.25);
  EXPECT_EQ(done->usage.cost_source, provider::UsageCostSource::ProviderReported);
  EXPECT_EQ(done->usage.usage.total_tokens, 6);
  auto body = Json::parse(server.request(0).body);
  // Here the field is sent as false, whereas the chat endpoint omits it for a whole answer.
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["max_output_tokens"], 50);

  // A reason that is not a text leaves the status as the finish reason; a negative cost is no cost.
  auto empty = ask(p, config);
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->message.content.empty());
  EXPECT_EQ(empty->usage.finish_reasons, std::vector<std::string>{"completed"});
  EXPECT_FALSE(empty->usage.cost);
}

TEST_F(ResponsesTurn, FailuresBeforeAndAfterTheAnswer) {
  auto p = make(false);
  ModelConfig bad_mode = ModelConfig::for_model("gpt-5");
  bad_mode.request_params = Json::parse(R"({"reasoning_mode":"fast"})");
  // The mode is checked while the request is being built, so the call fails without reaching the
  // server, as the count of zero confirms.
  auto refused = ask(p, bad_mode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProviderErrorKind::ExecutionError);
  EXPECT_EQ(refused.error().details, "Invalid reasoning_mode 'fast'. Supported values are: standard, pro");
  EXPECT_EQ(server.request_count(), 0u);

  struct Case {
    std::string body;
    std::string error;
  };
  // Replies with status 200 whose content can't be used. In the second, the escape pair in the id
  // decodes to U+E0001, an invisible tag character; once it is stripped, both ids read "c" and
  // collide. The third has neither call_id nor id, so the call could not be matched with its
  // result.
  const Case cases[] = {
      {R"({"id":"r"})", "Failed to parse responses API response: missing field `object`"},
      {R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m","output":[)"
       R"({"type":"function_call","call_id":"c","name":"a","arguments":""},)"
       R"({"type":"function_call","call_id":"c\uDB40\uDC01","name":"b","arguments":""}]})",
       "Responses tool calls contain duplicate ID after Unicode tag sanitization"},
      {R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m","output":[)"
       R"({"type":"function_call","name":"a","arguments":""}]})",
       "Responses function_call output missing call_id and id"},
  };
  for (const auto& c : cases) {
    server.reply(Reply::json(200, c.body));
    auto r = ask(p, ModelConfig::for_model("gpt-5"));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, ProviderErrorKind::ExecutionError);
    EXPECT_EQ(r.error().details, c.error);
  }

  // A failed request goes through the retry loop (three more tries) and comes back mapped.
  const std::size_t before = server.request_count();
  // One first try and three more make four requests, each needing its own reply. Comparing with
  // the count taken before keeps the check independent of the cases above.
  for (int i = 0; i < 4; ++i) server.reply(Reply::json(400, R"({"error":{"message":"bad input"}})"));
  auto status = ask(p, ModelConfig::for_model("gpt-5"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ProviderErrorKind::RequestFailed);
  EXPECT_NE(status.error().display().find("bad input"), std::string::npos) << status.error().display();
  EXPECT_EQ(server.request_count(), before + 4);
}

TEST_F(ResponsesTurn, StreamDecodeErrorsEndTheStream) {
  auto p = make();
  // The last event lacks its sequence number. The text received before it is not returned as a
  // partial answer: the whole call fails.
  server.reply(Reply::sse_data({kCreated, delta("partial"), R"({"type":"response.output_text.delta"})"}));
  auto broken = ask(p, ModelConfig::for_model("gpt-5"));
  ASSERT_FALSE(broken);
  // A decode failure inside a stream is a NetworkError, while the malformed whole replies above
  // are ExecutionErrors.
  EXPECT_EQ(broken.error().kind, ProviderErrorKind::NetworkError);
  EXPECT_TRUE(broken.error().details.starts_with(
      "Stream decode error: Failed to parse Responses stream event: missing field `sequence_number`"))
      << broken.error().details;

  // A well-formed event that reports a failure also ends the call with an error. The same provider
  // is used again after the broken stream, so one bad stream must not affect the next.
  server.reply(Reply::sse_data({kCreated, R"({"type":"response.failed","sequence_number":1,"error":{"code":"x"}})"}));
  auto failed = ask(p, ModelConfig::for_model("gpt-5"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().details.find("Responses API failed: "), std::string::npos) << failed.error().details;
}

}  // namespace
}  // namespace tovan::openai
