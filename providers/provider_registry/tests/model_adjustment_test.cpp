/*
 * Checks how a model configuration is completed for a provider: settings from the environment are
 * applied, then the catalog fills what is still unset, except under the exact name azure_foundry.
 * The form that takes a registry entry does the same under the entry's name and can also switch
 * the tool shim on. The tests use the model "seer" from a one-model catalog that the fixture
 * installs, so the expected limits do not depend on the real catalog.
 */
#include "tovan/provider_registry/model_adjustment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "registry_fixture.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider_testing/one_model_catalog.hpp"

namespace tovan::provider_registry {
namespace {

using provider::ModelConfig;
using scoped_env::ScopedEnv;

using provider_testing::OneModelCatalog;

// The catalog is installed for the whole process, so the destructor takes it out again. Both
// variables are set before the constructor body runs and restored after the destructor body.
class ModelAdjustment : public ::testing::Test {
protected:
  ModelAdjustment() { provider::install_canonical_catalog(std::make_shared<OneModelCatalog>()); }
  ~ModelAdjustment() override { provider::install_canonical_catalog(nullptr); }
  ScopedEnv effort{"TOVAN_THINKING_EFFORT", "low"};
  // Unset on purpose: a limit in the developer's environment would win over the catalog's 1000.
  ScopedEnv max_tokens{"TOVAN_MAX_TOKENS", std::nullopt};
};

TEST_F(ModelAdjustment, OverridesThenCatalogLimitsExceptForAzureFoundry) {
  auto openai = adjust_for_provider(ModelConfig::for_model("seer"), "openai");
  ASSERT_TRUE(openai) << openai.error().message();
  EXPECT_EQ(openai->max_tokens, 1000);
  EXPECT_EQ(openai->supports_vision, true);
  EXPECT_EQ(openai->reasoning, true);
  EXPECT_EQ(openai->request_param_str("thinking_effort"), "low");

  auto azure = adjust_for_provider(ModelConfig::for_model("seer"), "azure_foundry");
  ASSERT_TRUE(azure) << azure.error().message();
  EXPECT_EQ(azure->request_param_str("thinking_effort"), "low") << "the overrides still apply";
  // These three stay unset because the catalog step is skipped, while the effort above shows that
  // the environment was still read.
  EXPECT_EQ(azure->max_tokens, std::nullopt);
  EXPECT_EQ(azure->supports_vision, std::nullopt);
  EXPECT_EQ(azure->reasoning, std::nullopt);

  // The name is compared exactly: another letter case gets the catalog's limits.
  EXPECT_EQ(adjust_for_provider(ModelConfig::for_model("seer"), "Azure_Foundry")->max_tokens, 1000);
  // The configured effort is only a default.
  auto own = adjust_for_provider(ModelConfig::for_model("seer").with_thinking_effort(provider::ThinkingEffort::High),
                                 "openai");
  EXPECT_EQ(own->request_param_str("thinking_effort"), "high");

  // A configured limit wins over the catalog's.
  ScopedEnv configured("TOVAN_MAX_TOKENS", "64");
  EXPECT_EQ(adjust_for_provider(ModelConfig::for_model("seer"), "openai")->max_tokens, 64);
}

TEST_F(ModelAdjustment, AnInvalidOverrideIsTheError) {
  ScopedEnv zero("TOVAN_MAX_TOKENS", "0");
  // Both names must fail alike, which shows that the override is checked even where the catalog is
  // not used.
  for (std::string_view name : {"openai", "azure_foundry"}) {
    auto adjusted = adjust_for_provider(ModelConfig::for_model("seer"), name);
    ASSERT_FALSE(adjusted) << name;
    EXPECT_NE(adjusted.error().message().find("TOVAN_MAX_TOKENS"), std::string::npos) << adjusted.error().message();
  }
  // The entry form must hand the same error on instead of returning a partly adjusted
  // configuration.
  ProviderRegistryEntry entry;
  entry.metadata.name = "openai";
  EXPECT_FALSE(adjust_for_registry_entry(ModelConfig::for_model("seer"), entry));
}

TEST_F(ModelAdjustment, TheEntrySwitchesTheToolShimOnAndNamesTheProvider) {
  ProviderRegistryEntry entry;
  entry.metadata.name = "azure_foundry";
  entry.toolshim = true;
  auto shimmed = adjust_for_registry_entry(ModelConfig::for_model("seer"), entry);
  ASSERT_TRUE(shimmed) << shimmed.error().message();
  EXPECT_TRUE(shimmed->toolshim);
  // Only azure_foundry leaves this unset, so the value proves that the name came from the entry.
  EXPECT_EQ(shimmed->supports_vision, std::nullopt) << "adjusted as the entry's provider";

  // An entry without the flag never switches a chosen shim off.
  entry.metadata.name = "openai";
  // The shim ends up on if either the model or the entry asks for it. Here the model does, and the
  // last check covers neither.
  entry.toolshim = false;
  auto chosen = ModelConfig::for_model("seer");
  chosen.toolshim = true;
  auto kept = adjust_for_registry_entry(chosen, entry);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(kept->toolshim);
  EXPECT_EQ(kept->supports_vision, true);
  EXPECT_FALSE(adjust_for_registry_entry(ModelConfig::for_model("seer"), entry)->toolshim);
}

}  // namespace
}  // namespace tovan::provider_registry
