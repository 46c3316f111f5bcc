#include "tovan/azure_foundry/deployment_catalog.hpp"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::azure_foundry {
namespace {

TEST(DeploymentCatalog, EndpointKinds) {
  struct Case {
    std::string endpoint;
    EndpointKind kind;
  };
  const Case cases[] = {
      {"https://acct.services.ai.azure.com/api/projects/p1", EndpointKind::Project},
      {"http://127.0.0.1:9/api/projects/p1", EndpointKind::Project},
      {"https://acct.services.ai.azure.com", EndpointKind::Resource},
      {"acct.services.ai.azure.com/models", EndpointKind::Resource},
      {"https://acct.services.ai.azure.com:443", EndpointKind::Maas},
      {"https://.services.ai.azure.co", EndpointKind::Maas},
      {"https://phi-4.eastus2.models.ai.azure.com", EndpointKind::Maas},
      {"", EndpointKind::Maas},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_kind(c.endpoint), c.kind) << c.endpoint;
}

TEST(DeploymentCatalog, ModelFamilies) {
  struct Case {
    std::string model;
    ModelFamily family;
  };
  const Case cases[] = {
      {"claude-sonnet-4-5", ModelFamily::Anthropic}, {"Claude-Opus", ModelFamily::Anthropic},
      {"o4-mini", ModelFamily::OpenAi},              {"o3", ModelFamily::OpenAi},
      {"gpt-5.1", ModelFamily::OpenAi},              {"azure/gpt-6-pro", ModelFamily::OpenAi},
      {"gpt-4.1", ModelFamily::Other},               {"gpt-4o", ModelFamily::Other},
      {"Phi-4", ModelFamily::Other},                 {"foo3", ModelFamily::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(model_family(c.model), c.family) << c.model;
}

TEST(DeploymentCatalog, NextPageCarriesTheVersion) {
  EXPECT_EQ(next_page_path("https://h/deployments?api-version=x&skip=2", "v1"), "https://h/deployments?api-version=x&skip=2");
  EXPECT_EQ(next_page_path("https://h/deployments?skip=2", "v1"), "https://h/deployments?skip=2&api-version=v1");
  EXPECT_EQ(next_page_path("https://h/deployments", "2025"), "https://h/deployments?api-version=2025");
}

// Two pages naming one deployment twice: the later page wins, the name is listed once;
// elements without a name are skipped; the publisher decides the family when given.
TEST(DeploymentCatalog, ListingFollowsPages) {
  loopback::Server server;
  server.reply(loopback::Reply::json(200, R"({"value":[)"
                                          R"({"name":"zeta","modelName":"gpt-4o","modelPublisher":"OpenAI"},)"
                                          R"({"name":"dup","modelName":"Phi-4"},)"
                                          R"({"modelName":"nameless"},7,)"
                                          R"({"name":"inc","modelName":"o3","modelPublisher":"OpenAI Inc"}],)"
                                          R"("nextLink":")" +
                                              server.url("/api/projects/p/deployments?skip=3") + R"("})"));
  server.reply(loopback::Reply::json(200, R"({"value":[{"name":"dup","modelName":"claude-x"},{"name":"bare"}]})"));
  auto client = http::ApiClient::create(server.url("/api/projects/p"), http::ApiKey{"api-key", "k"},
                                        std::chrono::seconds(10));
  ASSERT_TRUE(client);
  auto listed = loopback::run_task(list_deployments(*client, "v1"));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->names, (std::vector<std::string>{"bare", "dup", "inc", "zeta"}));
  EXPECT_EQ(listed->deployments.at("zeta"), (DeploymentInfo{"gpt-4o", ModelFamily::OpenAi}));
  EXPECT_EQ(listed->deployments.at("dup"), (DeploymentInfo{"claude-x", ModelFamily::Anthropic}));
  EXPECT_EQ(listed->deployments.at("inc"), (DeploymentInfo{"o3", ModelFamily::Other}));
  EXPECT_EQ(listed->deployments.at("bare"), (DeploymentInfo{"bare", ModelFamily::Other}));
  EXPECT_EQ(server.request(0).target, "/api/projects/p/deployments?api-version=v1");
  EXPECT_EQ(server.request(1).target, "/api/projects/p/deployments?skip=3&api-version=v1");
  EXPECT_EQ(server.request(0).header("api-key"), "k");

  server.reply(loopback::Reply::json(401, R"({"error":{"message":"bad key"}})"));
  auto refused = loopback::run_task(list_deployments(*client, "v1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, provider::ProviderErrorKind::Authentication);
  server.reply(loopback::Reply::text(200, "not json"));
  auto garbled = loopback::run_task(list_deployments(*client, "v1"));
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().details.starts_with("Response body is not valid JSON: ")) << garbled.error().details;

  // A page that links to itself ends the listing once the link comes round again.
  const std::size_t before = server.request_count();
  const std::string self = server.url("/api/projects/p/deployments?api-version=v1");
  server.handle([self](const loopback::RecordedRequest&) {
    return loopback::Reply::json(200, R"({"value":[{"name":"a"}],"nextLink":")" + self + R"("})");
  });
  auto looped = loopback::run_task(list_deployments(*client, "v1"));
  ASSERT_TRUE(looped) << looped.error().display();
  EXPECT_EQ(looped->names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(server.request_count() - before, 2u);

  // Pages that never end stop at the page limit with an error rather than running on.
  const std::size_t unending = server.request_count();
  auto page = std::make_shared<std::atomic<int>>(0);
  const std::string base = server.url("/api/projects/p/deployments?api-version=v1&page=");
  server.handle([page, base](const loopback::RecordedRequest&) {
    return loopback::Reply::json(200, R"({"value":[{"name":"a"}],"nextLink":")" + base + std::to_string(++*page) + R"("})");
  });
  auto endless = loopback::run_task(list_deployments(*client, "v1"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, provider::ProviderErrorKind::RequestFailed);
  EXPECT_EQ(endless.error().details, "Deployments listing exceeds the 100 page limit");
  EXPECT_EQ(server.request_count() - unending, 100u);
}

}  // namespace
}  // namespace tovan::azure_foundry
