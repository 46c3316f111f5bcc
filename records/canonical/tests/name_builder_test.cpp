// Model names mapped onto the records of the carried catalog.

#include "tovan/canonical/name_builder.hpp"

#include <gtest/gtest.h>

#include "carried_registry.hpp"

#include "tovan/canonical/canonical_model_registry.hpp"

namespace tovan::canonical {
namespace {

using testing::registry;

// Each row feeds a provider, a model name and the shared registry to the mapping; std::nullopt
// means that no catalogue id may come back.
TEST(NameBuilderTest, MapsProviderModelPairsOntoCatalogIds) {
  struct Case {
    const char* provider;
    const char* model;
    std::optional<std::string> id;
  };
  // The provider alone can decide the result: "gpt-4o" gives "azure/gpt-4o" under "azure_openai"
  // but "openai/gpt-4o" under "azure". Likewise "gemini-9" under "gcp_vertex_ai" must give nothing
  // rather than a nearby Gemini record, and an empty model name gives nothing.
  const Case cases[] = {
      {"anthropic", "claude-sonnet-4-5-20250929", "anthropic/claude-sonnet-4.5"},
      {"anthropic", "claude-opus-4-6", "anthropic/claude-opus-4.6"},
      {"openai", "gpt-4o-2024-08-06", "openai/gpt-4o"},
      {"openai", "o4-mini-2025-04-16", "openai/o4-mini"},
      {"xai", "grok-4.3", "x-ai/grok-4.3"},
      {"azure_openai", "gpt-4o", "azure/gpt-4o"},
      {"azure", "gpt-4o", "openai/gpt-4o"},
      {"databricks", "databricks-claude-sonnet-4-5", "anthropic/claude-sonnet-4.5"},
      {"databricks", "my-claude-4-5-sonnet", "anthropic/claude-sonnet-4.5"},
      {"tetrate", "claude-haiku-4-5", "anthropic/claude-haiku-4.5"},
      {"openrouter", "anthropic/claude-sonnet-4.5", "openrouter/anthropic/claude-sonnet-4.5"},
      {"gcp_vertex_ai", "gemini-2.5-pro", "google-vertex/gemini-2.5-pro"},
      {"gcp_vertex_ai", "gemini-9", std::nullopt},
      {"local", "perplexity-sonar-pro", "perplexity/sonar-pro"},
      // Mistral's own service lists the dated name, so the direct probe finds it first.
      {"mistral", "mistral-large-latest", "mistral/mistral-large-latest"},
      {"local", "mistral-large-latest", "mistralai/mistral-large"},
      {"x", "Claude-Sonnet-4-5", std::nullopt},
      {"anthropic", "claude-3-5-sonnet-latest", std::nullopt},
      {"anthropic", "", std::nullopt},
      {"ollama_cloud", "gpt-oss:120b", "ollama-cloud/gpt-oss:120b"},
      {"local", "us.anthropic.claude-sonnet-4-5-20250929-v1:0", std::nullopt},
      {"bedrock", "us.anthropic.claude-haiku-4-5", "anthropic/claude-haiku-4.5"},
  };
  // The streamed provider and model identify the failing row, which the two compared ids would not
  // do.
  for (const auto& c : cases) {
    EXPECT_EQ(name_builder::map_to_canonical_model(c.provider, c.model, registry()), c.id)
        << c.provider << " " << c.model;
  }
}

TEST(NameBuilderTest, NormalisesVersionsAndSuffixes) {
  // Only the first pair of single numbers is joined by a dot, so "x-1-2-3-4" becomes "x-1.2-3-4".
  // Suffixes come off repeatedly: "foo-2024-latest" loses "-latest" and then "-2024", leaving
  // "foo".
  const std::pair<const char*, const char*> cases[] = {
      {"claude-sonnet-4-5-20250929", "claude-sonnet-4.5"},
      {"gpt-4-1", "gpt-4.1"},
      {"gpt-4o-2024-08-06", "gpt-4o"},
      {"foo-2024-latest", "foo"},
      {"x-1-2-3-4", "x-1.2-3-4"},
      {"v-1-2@20250101", "v-1.2"},
      {"model-bedrock", "model"},
      {"llama-3-1-70b", "llama-3.1-70b"},
      // Arabic-Indic digits are decimal digits too.
      {"m-\u0663-\u0664", "m-\u0663.\u0664"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(name_builder::normalize_model_name(in), out) << in;
}

TEST(NameBuilderTest, InfersVendorsInRuleOrder) {
  // The first row names two families, so it fixes the rule order: the llama rule has to win over
  // the deepseek one. "CLAUDE-x" shows that inference ignores case, although the mapping test
  // above expects nothing for "Claude-Sonnet-4-5".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"deepseek-r1-distill-llama-70b", "meta-llama"},
      {"CLAUDE-x", "anthropic"},
      {"o3", "openai"},
      {"o4x", "openai"},
      {"gemma-3", "google"},
      {"voxtral-small", "mistralai"},
      {"qwen3-coder", "qwen"},
      {"grok-4", "x-ai"},
      {"jamba-1.5", "ai21"},
      {"command-r", "cohere"},
      {"phi-4", std::nullopt},
  };
  for (const auto& [name, vendor] : cases) EXPECT_EQ(name_builder::infer_vendor(name), vendor) << name;
}

TEST(NameBuilderTest, ProviderKeysAndAggregators) {
  // A provider without an alias comes back unchanged, as "anthropic" does below.
  EXPECT_EQ(name_builder::map_provider_name("xai"), "x-ai");
  EXPECT_EQ(name_builder::map_provider_name("gcp_vertex_ai"), "google-vertex");
  EXPECT_EQ(name_builder::map_provider_name("openai_compatible"), "openai");
  EXPECT_EQ(name_builder::map_provider_name("anthropic"), "anthropic");
  // "azure_foundry" and "azure_openai" share a prefix but differ here, so a test on the prefix
  // alone would break one of the two.
  EXPECT_TRUE(name_builder::is_aggregator_provider("azure_foundry"));
  EXPECT_FALSE(name_builder::is_aggregator_provider("azure_openai"));
}

}  // namespace
}  // namespace tovan::canonical
