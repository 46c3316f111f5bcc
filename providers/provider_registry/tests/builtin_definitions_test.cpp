// The ready-made definitions compiled into the program: all of them parse, in file-name
// order, each under the name the program's table gives it, and a lookup by id finds one
// without a custom file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tovan/provider_registry/custom_provider_store.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::provider_registry {
namespace {

TEST(BuiltinDefinitions, AllFortySevenParseInFileOrder) {
  auto defs = predefined_provider_definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().report();
  std::vector<std::string> names;
  int anthropic = 0;
  for (const auto& d : *defs) {
    names.push_back(d.name);
    if (d.engine == ProviderEngine::Anthropic) ++anthropic;
    EXPECT_EQ(d.supports_streaming, true) << d.name;
  }
  const std::vector<std::string> expected = {
      "aimlapi",     "alibaba",      "atomic_chat",     "celeris",       "cerebras",    "custom_deepseek",
      "empiriolabs", "eurouter",     "fireworks-ai",    "friendli",      "futurmix",    "groq",
      "iflytek",     "iflytek_astron", "inception",     "llama_swap",    "lmstudio",    "lynkr",
      "meta",        "minimax",      "mistral",         "moonshot",      "nearai",      "novita",
      "nvidia",      "ollama_cloud", "omlx",            "opencode_go",   "opencode_zen", "opper",
      "orcarouter",  "ovhcloud",     "perplexity",      "pleumrouter",   "routstr",     "sakana",
      "saladcloud",  "saygm",        "scaleway",        "tanzu_ai",      "custom_tensorix", "together",
      "trustedrouter", "venice",     "vercel_ai_gateway", "zai",         "zhipu"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(anthropic, 2);

  for (const char* local : {"atomic_chat", "llama_swap", "lmstudio", "lynkr", "omlx"}) {
    const auto it = std::ranges::find(*defs, std::string(local), &DeclarativeProviderConfig::name);
    ASSERT_NE(it, defs->end());
    EXPECT_TRUE(it->models.empty()) << local;
    EXPECT_EQ(it->dynamic_models, true) << local;
    EXPECT_FALSE(it->requires_auth) << local;
  }
  const auto cerebras = std::ranges::find(*defs, std::string("cerebras"), &DeclarativeProviderConfig::name);
  ASSERT_NE(cerebras, defs->end());
  for (const auto& m : cerebras->models) {
    EXPECT_EQ(m.thinking_preservation_format, "reasoning_content") << m.name;
    ASSERT_TRUE(m.request_params.has_value()) << m.name;
    EXPECT_EQ(m.request_params->at("reasoning_format"), "parsed");
  }
}

// The registry and the cost table find a definition by the name the build read out of its
// text; a table that drifted from the texts would hand out the wrong provider, or none.
TEST(BuiltinDefinitions, TheNameTableAgreesWithEveryText) {
  auto defs = predefined_provider_definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().report();
  const auto names = predefined_provider_names();
  ASSERT_EQ(names.size(), defs->size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], (*defs)[i].name);
    auto one = predefined_provider_definition(names[i]);
    ASSERT_TRUE(one.has_value()) << one.error().report();
    ASSERT_NE(*one, nullptr) << names[i];
    EXPECT_EQ((*one)->name, names[i]);
    EXPECT_EQ((*one)->to_json(), (*defs)[i].to_json());
    // Parsed once: the second look-up hands out the same definition.
    EXPECT_EQ(*predefined_provider_definition(names[i]), *one);
  }
  for (const char* absent : {"openai", "deepseek", "", "groq "}) {
    auto none = predefined_provider_definition(absent);
    ASSERT_TRUE(none.has_value()) << none.error().report();
    EXPECT_EQ(*none, nullptr) << absent;
  }
}

TEST(BuiltinDefinitions, LookupByIdFindsTheNameInsideTheText) {
  auto deepseek = load_provider("custom_deepseek");
  ASSERT_TRUE(deepseek.has_value()) << deepseek.error().report();
  EXPECT_FALSE(deepseek->editable);
  EXPECT_EQ(deepseek->config.display_name, "DeepSeek");
  ASSERT_EQ(deepseek->config.models.size(), 3u);
  EXPECT_TRUE(deepseek->config.models[0].input_token_cost.has_value());

  auto missing = load_provider("deepseek");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Provider not found: deepseek");
}

}  // namespace
}  // namespace tovan::provider_registry
