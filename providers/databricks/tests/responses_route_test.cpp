/*
 * Tests which requests go to the Responses route and what their bodies hold. A loopback server
 * first answers the metadata lookup and then the model request, so request 1 is the one inspected
 * after a completion. The route follows from the model name when the lookup fails, and from the
 * endpoint's API types when it succeeds. The last test covers failures from the server and from
 * building the body.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/databricks/databricks_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::databricks {
namespace {

using namespace tovan::conversation;
using loopback::Reply;
using loopback::run_task;

// The completed event has an empty output list, so the text has to come from the delta and the
// tool call from the finished item. Its usage adds up as 3 + 2 = 5.
const std::vector<std::string> kResponsesAnswer = {
    R"({"type":"response.created","sequence_number":0,"response":{"id":"r1","object":"response","created_at":1,"status":"in_progress","model":"gpt-5-mini","output":[]}})",
    R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m","output_index":0,"content_index":0,"delta":"done"})",
    R"({"type":"response.output_item.done","sequence_number":2,"output_index":1,"item":{"type":"function_call","call_id":"c1","name":"dev__ls","arguments":"{}","status":"completed"}})",
    R"({"type":"response.completed","sequence_number":3,"response":{"id":"r1","object":"response","created_at":1,"status":"completed","model":"gpt-5-mini","output":[],"usage":{"input_tokens":3,"output_tokens":2,"total_tokens":5}}})",
    "[DONE]"};

struct DatabricksResponses : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }

  // Host and token are overwritten whatever the test passes, and the secret source has nothing to
  // offer.
  DatabricksProvider make(DatabricksSettings s = {}) {
    s.host = server.url("/");
    s.auth = databricks_auth::TokenAuth{"pat"};
    auto p = DatabricksProvider::create(std::move(s), nullptr, [] { return std::optional<std::string>(); });
    EXPECT_TRUE(p) << p.error();
    return std::move(*p);
  }
  // Takes a whole config rather than a name, so that a test can set request parameters on it.
  std::expected<provider::CompletedMessage, provider::ProviderError> ask(DatabricksProvider& p, ModelConfig config) {
    return run_task(p.complete(config, "sys", {Message::user().with_text("q")}, {}));
  }

  loopback::Server server;
};

// The lookup answers 404, so the name decides. Its "-low" suffix is cut from the model sent and
// becomes the reasoning effort.
TEST_F(DatabricksResponses, ReasoningNameWithoutMetadataTakesTheResponsesRoute) {
  server.reply(Reply::json(404, "{}"));
  server.reply(Reply::sse_data(kResponsesAnswer));
  DatabricksSettings s;
  s.client_request_id = "abc";
  auto p = make(std::move(s));
  auto done = ask(p, ModelConfig::for_model("databricks-gpt-5-mini-low"));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "done");
  ASSERT_EQ(done->message.content.size(), 2u);
  // The text is item 0 and the tool call follows it.
  EXPECT_EQ(std::get<ToolRequest>(done->message.content[1]).id, "c1");
  EXPECT_EQ(done->usage.usage.total_tokens, 5);

  auto req = server.request(1);
  EXPECT_EQ(req.target, "/serving-endpoints/responses");
  EXPECT_EQ(req.header("authorization"), "Bearer pat");
  auto body = Json::parse(req.body);
  EXPECT_EQ(body["model"], "databricks-gpt-5-mini");
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"low","summary":"auto"})"));
  EXPECT_EQ(body["stream"], true);
  EXPECT_FALSE(body.contains("stream_options"));
  // No session source is set, so nothing follows the underscore.
  EXPECT_EQ(body["client_request_id"], R"({"sessionId":"abc_"})");
  // The system prompt travels as the first input item.
  EXPECT_EQ(body["input"][0]["content"][0]["text"], "sys");
}

TEST_F(DatabricksResponses, MetadataChoosesTheRouteAndTheServedModelItsEffort) {
  server.reply(Reply::json(200, R"({"name":"my-endpoint","config":{"served_entities":[{"external_model":)"
                                R"({"name":"my-llm","provider":"openai"},"api_types":["openai/v1/responses"]}]}})"));
  server.reply(Reply::sse_data(kResponsesAnswer));
  auto p = make();
  ModelConfig config = ModelConfig::for_model("my-endpoint");
  // The endpoint name has no effort suffix, so the effort is given as a parameter.
  config.request_params = Json::parse(R"({"thinking_effort":"medium"})");
  auto done = ask(p, config);
  ASSERT_TRUE(done) << done.error().display();
  auto req = server.request(1);
  EXPECT_EQ(req.target, "/serving-endpoints/responses");
  auto body = Json::parse(req.body);
  // The body names the endpoint that was asked for, not the served "my-llm".
  EXPECT_EQ(body["model"], "my-endpoint");
  // The served model is outside the reasoning family, so only the route adds the effort.
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"medium","summary":"auto"})"));
  EXPECT_FALSE(body.contains("client_request_id"));
}

TEST_F(DatabricksResponses, FailedStatusIsReturnedWithoutFallback) {
  server.reply(Reply::json(404, "{}"));
  // The chat route answers this same message by sending the request again without the field; here
  // it must come back as the error.
  server.reply(Reply::json(400, R"({"error":{"message":"Unknown field stream_options"}})"));
  DatabricksSettings s;
  // With retries off, a further request could only come from a fallback, so the count below proves
  // there is none.
  s.retry.max_retries = 0;
  auto p = make(std::move(s));
  auto failed = ask(p, ModelConfig::for_model("databricks-gpt-5-mini"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("stream_options"), std::string::npos) << failed.error().display();
  EXPECT_EQ(server.request_count(), 2u);

  // A model name not yet seen needs another lookup. The body is then refused while it is being
  // built.
  server.reply(Reply::json(404, "{}"));
  ModelConfig bad = ModelConfig::for_model("databricks-gpt-5");
  bad.request_params = Json::parse(R"({"reasoning_mode":"pro"})");
  auto refused = ask(p, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, provider::ProviderErrorKind::ExecutionError);
  EXPECT_EQ(refused.error().details, "reasoning_mode is only supported for GPT-5.6 models");
  // Two requests from the first half and one lookup; the refused body was never sent.
  EXPECT_EQ(server.request_count(), 3u);
}

}  // namespace
}  // namespace tovan::databricks
