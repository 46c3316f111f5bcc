#include "tovan/azure_foundry/azure_foundry_provider.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::azure_foundry {
namespace {

using loopback::run_task;

class FoundryProviderTest : public ::testing::Test {
protected:
  AzureFoundryProvider make(std::string path, std::optional<std::string> model = std::nullopt) {
    auto client = [&] {
      return *http::ApiClient::create(server.url(path), http::ApiKey{"api-key", "k"}, std::chrono::seconds(10));
    };
    FoundryComponents parts;
    parts.chat = std::make_shared<openai_compatible::OpenAiCompatibleProvider>("azure_foundry", client(), "openai/v1/");
    parts.client = client();
    parts.endpoint = server.url(path);
    parts.model = std::move(model);
    return AzureFoundryProvider(std::move(parts));
  }
  std::size_t gets() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" ? 1 : 0;
    return n;
  }

  loopback::Server server;
};

// A failed listing is remembered for a minute: lookups that may retry list again at once,
// the others get nothing without a request; a fresh listing answers misses without one.
TEST_F(FoundryProviderTest, DeploymentCacheAfterAFailedListing) {
  auto p = make("/api/projects/p");
  ASSERT_EQ(p.kind(), EndpointKind::Project);
  server.reply(loopback::Reply::json(500, R"({"error":"down"})"));
  EXPECT_EQ(run_task(p.resolve_deployment("chat", true)), std::nullopt);
  EXPECT_EQ(gets(), 1u);
  EXPECT_EQ(run_task(p.resolve_deployment("chat", false)), std::nullopt);
  EXPECT_EQ(gets(), 1u);

  server.reply(loopback::Reply::json(200, R"({"value":[{"name":"chat","modelName":"gpt-4o","modelPublisher":"OpenAI"}]})"));
  EXPECT_EQ(run_task(p.resolve_deployment("chat", true)), (DeploymentInfo{"gpt-4o", ModelFamily::OpenAi}));
  EXPECT_EQ(gets(), 2u);
  EXPECT_EQ(run_task(p.resolve_deployment("other", true)), std::nullopt);
  EXPECT_EQ(run_task(p.resolve_deployment("chat", true))->model, "gpt-4o");
  EXPECT_EQ(gets(), 2u);
  EXPECT_EQ(run_task(p.model_info("chat")).resolved_model, "gpt-4o");
}

TEST_F(FoundryProviderTest, ModelListsByEndpointKind) {
  // A configured model is the whole list; a resource endpoint offers the built-in names.
  auto configured = make("/models", std::string("Phi-4"));
  EXPECT_EQ(run_task(configured.fetch_supported_models()).value(), (std::vector<std::string>{"Phi-4"}));
  auto resource = make("/");
  EXPECT_EQ(run_task(resource.fetch_supported_models()).value(), builtin_models());
  EXPECT_EQ(server.request_count(), 0u);

  auto project = make("/api/projects/p");
  server.reply(loopback::Reply::json(200, R"({"value":[{"name":"b","modelName":"o3"},{"name":"a"}]})"));
  auto records = run_task(project.fetch_recommended_models());
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].name, "a");
  EXPECT_EQ((*records)[1].resolved_model, "o3");
  EXPECT_EQ((*records)[1].reasoning, true);
  // The listing filled the cache.
  EXPECT_EQ(run_task(project.resolve_deployment("b", true))->family, ModelFamily::OpenAi);
  EXPECT_EQ(server.request_count(), 1u);

  server.reply(loopback::Reply::json(403, R"({"error":{"message":"no"}})"));
  EXPECT_FALSE(run_task(project.fetch_supported_models()));
  EXPECT_EQ(run_task(project.fetch_context_limit("unknown-deployment", 4242)), 4242u);
  EXPECT_EQ(run_task(project.fetch_context_limit("unknown-deployment", std::nullopt)), 128000u);
  EXPECT_EQ(server.request_count(), 2u) << "a name missing from a fresh listing costs no request";
}

}  // namespace
}  // namespace tovan::azure_foundry
