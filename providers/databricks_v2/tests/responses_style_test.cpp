#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::databricks_v2 {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

struct DatabricksV2Responses : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }
  DatabricksV2Provider make() {
    DatabricksV2Settings s;
    s.host = server.url("/");
    s.auth = databricks_auth::TokenAuth{"pat"};
    s.retry.max_retries = 0;
    auto p = DatabricksV2Provider::create(std::move(s), nullptr, nullptr);
    EXPECT_TRUE(p) << p.error();
    return std::move(*p);
  }
  loopback::Server server;
};

TEST_F(DatabricksV2Responses, GatewayResponsesRoute) {
  server.reply(Reply::sse_data({
      R"({"type":"response.output_item.done","sequence_number":1,"output_index":0,"item":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi"}]}})",
      R"({"type":"response.completed","sequence_number":2,"response":{"id":"r9","object":"response","created_at":1,"status":"completed","model":"gpt-5-mini","output":[],"usage":{"input_tokens":2,"output_tokens":1,"total_tokens":3}}})",
  }));
  auto p = make();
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
  EXPECT_EQ(body["model"], "system.ai.gpt-5-mini");
  EXPECT_EQ(body["stream"], true);
  EXPECT_FALSE(body.contains("max_tokens"));

  server.reply(Reply::json(500, R"({"error":{"message":"down"}})"));
  auto failed = run_task(p.complete(ModelConfig::for_model("gpt-5"), "sys", {Message::user().with_text("q")}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, provider::ProviderErrorKind::ServerError);
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace tovan::databricks_v2
