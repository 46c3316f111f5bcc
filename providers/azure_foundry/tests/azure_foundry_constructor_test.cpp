#include "tovan/azure_foundry/azure_foundry_constructor.hpp"

#include <gtest/gtest.h>

#include "tovan/private_root/private_root.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::azure_foundry {
namespace {

// Only a serverless endpoint needs a model to count as configured.
TEST(AzureFoundryConstructor, ConfiguredByEndpointKind) {
  struct Case {
    std::optional<std::string> endpoint;
    std::optional<std::string> model;
    bool configured;
  };
  const Case cases[] = {
      {std::nullopt, "m", false},
      {"  ", "m", false},
      {"https://acct.services.ai.azure.com/api/projects/p", std::nullopt, true},
      {"https://acct.services.ai.azure.com", std::nullopt, true},
      {"https://phi.eastus.models.ai.azure.com", std::nullopt, false},
      {"https://phi.eastus.models.ai.azure.com", " ", false},
      {"https://phi.eastus.models.ai.azure.com", "Phi-4", true},
  };
  for (const auto& c : cases) {
    scoped_env::ScopedEnv endpoint("AZURE_FOUNDRY_ENDPOINT", c.endpoint);
    scoped_env::ScopedEnv model("AZURE_FOUNDRY_MODEL", c.model);
    EXPECT_EQ(configured(), c.configured) << c.endpoint.value_or("<unset>") << " / " << c.model.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tovan::azure_foundry
