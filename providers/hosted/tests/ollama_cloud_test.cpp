// Ollama Cloud's native API against a loopback service: where the tag list is asked for,
// what a failed listing says, and that a list, once given, is kept.
#include <gtest/gtest.h>

#include "tovan/hosted/hosted_constructors.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::hosted {
namespace {

using loopback::Reply;
using loopback::run_task;

provider_registry::DeclarativeProviderConfig cloud_definition(std::string base_url) {
  provider_registry::DeclarativeProviderConfig d;
  d.name = "ollama_cloud";
  d.display_name = "Ollama Cloud";
  d.api_key_env = "OLLAMA_CLOUD_TEST_KEY";
  d.base_url = std::move(base_url);
  d.dynamic_models = true;
  return d;
}

TEST(OllamaCloudTags, AskedAtTheOriginWithTheQueryAndKeptOnceListed) {
  tovan::scoped_env::ScopedEnv key("OLLAMA_CLOUD_TEST_KEY", "oc-1");
  tovan::scoped_env::ScopedEnv no_host("OLLAMA_CLOUD_HOST", nullptr);
  loopback::Server server;
  server.reply(Reply::json(500, R"({"error":"busy"})"));
  server.reply(Reply::json(200, R"({"models":[{"name":"b"},{"name":"a"},{"size":1},{"name":3}]})"));
  // Written without a scheme: a loopback host is spoken to over plain HTTP.
  std::string base = server.url("/v1/chat/completions?region=eu");
  base.erase(0, std::string("http://").size());
  auto built = build_ollama_cloud(cloud_definition(base), std::nullopt);
  ASSERT_TRUE(built) << built.error().display_chain();
  auto& provider = **built;

  auto failed = run_task(provider.fetch_supported_models());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().details, "Failed to fetch models: HTTP 500 Internal Server Error");
  // A failure is not kept: the next listing asks again, and its answer is kept.
  for (int i = 0; i < 3; ++i) {
    auto listed = run_task(provider.fetch_supported_models());
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(*listed, (std::vector<std::string>{"a", "b"}));
  }
  ASSERT_EQ(server.request_count(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(server.request(i).target, "/api/tags?region=eu");
    EXPECT_EQ(server.request(i).header("Authorization"), "Bearer oc-1");
  }
}

TEST(OllamaCloudTags, AServiceWithoutTheListFallsBackToTheDeclaredModels) {
  tovan::scoped_env::ScopedEnv key("OLLAMA_CLOUD_TEST_KEY", "oc-1");
  tovan::scoped_env::ScopedEnv no_host("OLLAMA_CLOUD_HOST", nullptr);
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return Reply::json(404, "{}"); });
  auto declared = cloud_definition(server.url("/v1"));
  declared.models = {{.name = "z"}, {.name = "y"}};
  auto with_models = build_ollama_cloud(declared, std::nullopt);
  ASSERT_TRUE(with_models) << with_models.error().display_chain();
  EXPECT_EQ(run_task((*with_models)->fetch_supported_models()).value(), (std::vector<std::string>{"z", "y"}));

  auto bare = build_ollama_cloud(cloud_definition(server.url("/v1")), std::nullopt);
  ASSERT_TRUE(bare) << bare.error().display_chain();
  auto missing = run_task((*bare)->fetch_supported_models());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, provider::ProviderErrorKind::EndpointNotFound);
  EXPECT_EQ(missing.error().details, "Ollama models endpoint not found");
}

}  // namespace
}  // namespace tovan::hosted
