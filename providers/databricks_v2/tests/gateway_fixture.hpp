#pragma once
// A provider signed in with a personal access token against a loopback gateway, its
// retries made without waiting.

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::databricks_v2::testing {

struct GatewayFixture : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }

  DatabricksV2Provider make(std::uint64_t retries = 3) {
    DatabricksV2Settings s;
    s.host = server.url("/");
    s.auth = databricks_auth::TokenAuth{"pat"};
    s.retry.max_retries = retries;
    auto p = DatabricksV2Provider::create(std::move(s), nullptr, nullptr);
    EXPECT_TRUE(p) << p.error();
    return std::move(*p);
  }

  loopback::Server server;
};

}  // namespace tovan::databricks_v2::testing
