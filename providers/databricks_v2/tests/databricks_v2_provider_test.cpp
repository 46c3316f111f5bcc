/*
 * Tests the gateway provider from its naming rules up to full requests. The first two tests call
 * the pure functions that choose an API style from a model name and decide which catalog entries
 * are kept. The rest run a provider from the fixture against a loopback server, covering the
 * merged model list, its failure texts and a chat completion. The server either routes by request
 * target or plays back a queued reply.
 */
#include "tovan/databricks_v2/databricks_v2_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

#include "gateway_fixture.hpp"

namespace tovan::databricks_v2 {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// A full catalog name changes the outcome for Claude but not for GPT: "system.ai.claude-sonnet"
// goes to chat completions, "system.ai.gpt-5" stays with Responses. "a..claude" has an empty
// middle part, so it is no catalog name and the Claude rule applies.
TEST(DatabricksV2Routing, ApiStyleByName) {
  const std::pair<const char*, ApiStyle> cases[] = {
      {"databricks-claude-sonnet-4", ApiStyle::Anthropic}, {"databricks-gpt-5-mini", ApiStyle::Responses},
      {"o3-mini", ApiStyle::Responses},                    {"gpt5-nano", ApiStyle::Responses},
      {"databricks-meta-llama-3-3-70b-instruct", ApiStyle::ChatCompletions},
      {"system.ai.claude-sonnet", ApiStyle::ChatCompletions}, {"system.ai.gpt-5", ApiStyle::Responses},
      {"a..claude", ApiStyle::Anthropic},                  {"gpt-5-high", ApiStyle::Responses},
  };
  for (auto [name, style] : cases) EXPECT_EQ(api_style_for_model(name), style) << name;
  // A catalog name needs at least three dot-separated parts, none of them empty; a fourth part is
  // accepted.
  for (const char* yes : {"main.default.model", "a.b.c.d"}) EXPECT_TRUE(is_unity_catalog_name(yes)) << yes;
  for (const char* no : {"a.b", "a..c", ".a.b", "a.b."}) EXPECT_FALSE(is_unity_catalog_name(no)) << no;
}

// Embedding models are dropped from either catalog. "my-gte2-model" is kept, so "gte" counts as a
// marker only in some positions, not as any substring.
TEST(DatabricksV2Catalog, EntryFilters) {
  for (const char* n : {"databricks-gte-large-en", "databricks-bge-large-en", "text-embedding-3-small"}) {
    EXPECT_FALSE(catalog_model_name(Json{{"name", n}}, kGatewayEndpoints)) << n;
  }
  for (const char* n : {"databricks-claude-sonnet-4", "my-gte2-model"}) {
    EXPECT_EQ(catalog_model_name(Json{{"name", n}}, kGatewayEndpoints), n) << n;
  }
  // Model services must carry the "model-services/" prefix, which is stripped from the result. A
  // list of API types must include chat in any letter case, so an empty list rejects the entry,
  // while an absent list leaves the decision to the name.
  auto service = [](const char* json) { return catalog_model_name(Json::parse(json), kModelServices); };
  EXPECT_EQ(service(R"({"name":"model-services/main.default.chatbot","supported_api_types":["Chat"]})"), "main.default.chatbot");
  EXPECT_FALSE(service(R"({"name":"model-services/main.default.chatbot","supported_api_types":["embeddings"]})"));
  EXPECT_FALSE(service(R"({"name":"model-services/main.default.chatbot","supported_api_types":[]})"));
  EXPECT_EQ(service(R"({"name":"model-services/main.default.chatbot"})"), "main.default.chatbot");
  EXPECT_FALSE(service(R"({"name":"model-services/main.default.bge_small"})"));
  EXPECT_FALSE(service(R"({"name":"main.default.chatbot"})"));
}

using DatabricksV2 = testing::GatewayFixture;

TEST_F(DatabricksV2, CatalogPagingAndMerge) {
  // Routes by target instead of queueing replies, because the two catalogs are read concurrently
  // and their requests may arrive in either order.
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target == "/api/ai-gateway/v2/endpoints?page_size=100") {
      return Reply::json(200, R"({"endpoints":[{"name":"b-model"},{"name":"A"}],"next_page_token":"a b/c"})");
    }
    // Matches only if the token "a b/c" was percent-encoded and page_size was sent again;
    // otherwise the 404 below would drop the gateway models from the result.
    if (r.target == "/api/ai-gateway/v2/endpoints?page_size=100&page_token=a%20b%2Fc") {
      return Reply::json(200, R"({"endpoints":[{"name":"shared"}],"next_page_token":""})");
    }
    if (r.target == "/api/2.1/unity-catalog/model-services?page_size=100&view=FULL") {
      return Reply::json(200, R"({"model_services":[{"name":"model-services/shared"},{"name":"model-services/a"}]})");
    }
    return Reply::json(404, "{}");
  });
  auto p = make();
  // "shared" is in both catalogs and appears once, whereas "A" and "a" differ and both remain.
  EXPECT_EQ(run_task(p.fetch_supported_models()), (std::vector<std::string>{"A", "a", "b-model", "shared"}));
}

TEST_F(DatabricksV2, CatalogFailures) {
  server.handle([](const loopback::RecordedRequest& r) {
    // The same token comes back for each gateway page, so the first page is accepted and the
    // second is caught as a repeat.
    if (r.target.starts_with("/api/ai-gateway")) return Reply::json(200, R"({"endpoints":[],"next_page_token":"same"})");
    // Valid JSON without the expected "model_services" array, which is a format error rather than
    // an empty catalog.
    return Reply::json(200, R"({"items":[]})");
  });
  auto p = make(0);
  auto both = run_task(p.fetch_supported_models());
  ASSERT_FALSE(both);
  // The gateway's text comes first whichever fetch finished first, and each is the bare detail
  // without a prefix for the error kind.
  EXPECT_EQ(both.error().details,
            "Databricks AI Gateway endpoints returned a repeated page token; "
            "Unexpected response format from Databricks model services API");
}

// A three-part name with neither Claude nor GPT in it takes the chat completions route, and the
// full name is sent as the model.
TEST_F(DatabricksV2, ChatCompletionsStyleForCatalogNames) {
  server.reply(Reply::sse_data({R"({"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]})", "[DONE]"}));
  auto p = make();
  ModelConfig config = ModelConfig::for_model("main.default.llama");
  config.extra_headers["X-Req"] = "1";
  auto done = run_task(p.complete(config, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "hi");
  auto req = server.request(0);
  EXPECT_EQ(req.target, "/ai-gateway/mlflow/v1/chat/completions");
  EXPECT_EQ(req.header("x-req"), "1");
  EXPECT_EQ(req.header("authorization"), "Bearer pat");
  auto body = Json::parse(req.body);
  EXPECT_EQ(body["model"], "main.default.llama");
  // No limit is set in the config, so the provider supplies this one.
  EXPECT_EQ(body["max_tokens"], 4096);
}

}  // namespace
}  // namespace tovan::databricks_v2
