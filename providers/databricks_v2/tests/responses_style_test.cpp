/*
 * Checks the route to the gateway's OpenAI Responses endpoint, which GPT model names select. One
 * provider serves two calls in turn: a streamed answer whose text, response id and usage must
 * reach the caller, then a server failure. The request count runs on across both calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

#include "gateway_fixture.hpp"

namespace tovan::databricks_v2 {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// No retries: each answer is the one the test scripted.
using DatabricksV2Responses = testing::GatewayFixture;

TEST_F(DatabricksV2Responses, GatewayResponsesRoute) {
  // The text arrives in the finished output item and the completed event has an empty output list,
  // so "hi" must be kept from the first event while the id and usage come from the second.
  server.reply(Reply::sse_data({
      R"({"type":"response.output_item.done","sequence_number":1,"output_index":0,"item":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi"}]}})",
      R"({"type":"response.completed","sequence_number":2,"response":{"id":"r9","object":"response","created_at":1,"status":"completed","model":"gpt-5-mini","output":[],"usage":{"input_tokens":2,"output_tokens":1,"total_tokens":3}}})",
  }));
  auto p = make(0);
  ModelConfig config = ModelConfig::for_model("system.ai.gpt-5-mini");
  config.extra_headers["X-Req"] = "1";
  auto done = run_task(p.complete(config, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "hi");
  EXPECT_EQ(done->usage.response_id, "r9");
  EXPECT_EQ(done->usage.usage.total_tokens, 3);
  auto req = server.request(0);
  EXPECT_EQ(req.target, "/ai-gateway/openai/v1/responses");
  EXPECT_EQ(req.header("x-req"), "1");
  EXPECT_EQ(req.header("authorization"), "Bearer pat");
  auto body = Json::parse(req.body);
  // The catalog name is sent whole, although the reply calls the model "gpt-5-mini".
  EXPECT_EQ(body["model"], "system.ai.gpt-5-mini");
  EXPECT_EQ(body["stream"], true);
  // Unlike the chat and Anthropic formats, no default max_tokens is added here.
  EXPECT_FALSE(body.contains("max_tokens"));

  server.reply(Reply::json(500, R"({"error":{"message":"down"}})"));
  auto failed = run_task(p.complete(ModelConfig::for_model("gpt-5"), "sys", {Message::user().with_text("q")}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, provider::ProviderErrorKind::ServerError);
  // One request for each call: with zero retries the 500 is returned straight away.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace tovan::databricks_v2
