/*
 * Runs the token source to completion with run_task and checks the header or error that comes
 * back. The token test shares one cache with the source and changes it from outside, so its steps
 * depend on their order: each starts from what the previous one left in the cache. The OAuth test
 * builds a new source for a missing, a working and a failing flow.
 */
#include "tovan/databricks_auth/databricks_token_source.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::databricks_auth {
namespace {

using loopback::run_task;

// Wraps a finished value as a task, so a fake flow can answer without waiting.
Task<std::expected<std::string, std::string>> ready(std::expected<std::string, std::string> v) { co_return v; }

TEST(DatabricksTokenSource, TokenThroughTheSharedCache) {
  auto cache = std::make_shared<TokenCache>(std::string("start"));
  int reads = 0;
  std::optional<std::string> secret;
  DatabricksTokenSource source(TokenAuth{"start"}, cache, nullptr, [&] {
    ++reads;
    return secret;
  });
  EXPECT_EQ(run_task(source.auth_header())->second, "Bearer start");
  // The cache was filled at construction, so the reader is not touched.
  EXPECT_EQ(reads, 0);
  // Emptied by a refresh: the reader is asked; without an answer the first token is used.
  cache->set(std::nullopt);
  EXPECT_EQ(run_task(source.auth_header())->second, "Bearer start");
  EXPECT_EQ(reads, 1);
  // The fallback token was written back, so a further call would not reach the reader.
  EXPECT_EQ(cache->get(), "start");
  cache->set(std::nullopt);
  secret = "rotated";
  EXPECT_EQ(run_task(source.auth_header()), (std::pair<std::string, std::string>{"Authorization", "Bearer rotated"}));
  EXPECT_EQ(cache->get(), "rotated");
  // An empty string is still a value, so the cache counts as filled: the reader, which would now
  // give "rotated", is not asked.
  cache->set(std::string());
  EXPECT_EQ(run_task(source.auth_header())->second, "Bearer ");
}

TEST(DatabricksTokenSource, OAuthFlow) {
  DatabricksTokenSource missing(oauth("https://h"), std::make_shared<TokenCache>());
  EXPECT_EQ(run_task(missing.auth_header()).error(), "Databricks OAuth token provider is not configured");
  std::vector<std::string> seen;
  DatabricksTokenSource with(oauth("https://h"), std::make_shared<TokenCache>(),
                             [&](std::string host, std::string id, std::string url,
                                 std::vector<std::string> scopes) {
                               seen = {host, id, url, scopes.at(0), scopes.at(1)};
                               return ready(std::string("oauth-token"));
                             });
  EXPECT_EQ(run_task(with.auth_header())->second, "Bearer oauth-token");
  EXPECT_EQ(seen, (std::vector<std::string>{"https://h", "databricks-cli", "http://localhost", "all-apis", "offline_access"}));
  DatabricksTokenSource failing(oauth("https://h"), nullptr,
                                [](std::string, std::string, std::string, std::vector<std::string>) {
                                  return ready(std::unexpected(std::string("denied")));
                                });
  EXPECT_EQ(run_task(failing.auth_header()).error(), "denied");
}

}  // namespace
}  // namespace tovan::databricks_auth
