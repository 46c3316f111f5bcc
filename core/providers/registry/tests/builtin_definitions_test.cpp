// The ready-made definitions compiled into the program: all of them parse, in file-name
// order, and a lookup by id finds one without a custom file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tovan/provider_registry/custom_provider_store.hpp"
#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::providers {
namespace {

// Compares the whole list of names at once, so an added, removed or reordered definition fails
// here and the expected list has to change with it. The order is that of the files, not of the
// names inside them: "custom_tensorix" stands between "tanzu_ai" and "together".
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

  // These five ship without a model list: their models must come from asking the server, and no
  // credentials are demanded, so both flags have to accompany the empty list.
  for (const char* local : {"atomic_chat", "llama_swap", "lmstudio", "lynkr", "omlx"}) {
    const auto it = std::ranges::find(*defs, std::string(local), &DeclarativeProviderConfig::name);
    ASSERT_NE(it, defs->end());
    EXPECT_TRUE(it->models.empty()) << local;
    EXPECT_EQ(it->dynamic_models, true) << local;
    EXPECT_FALSE(it->requires_auth) << local;
  }
  // Looked up by name rather than by position, so a new definition earlier in the list does not
  // disturb this check. Each model must carry both halves of the reasoning setup: the format for
  // keeping earlier thinking and the request parameter.
  const auto cerebras = std::ranges::find(*defs, std::string("cerebras"), &DeclarativeProviderConfig::name);
  ASSERT_NE(cerebras, defs->end());
  for (const auto& m : cerebras->models) {
    EXPECT_EQ(m.thinking_preservation_format, "reasoning_content") << m.name;
    ASSERT_TRUE(m.request_params.has_value()) << m.name;
    EXPECT_EQ(m.request_params->at("reasoning_format"), "parsed");
  }
}

// The id that counts is the name written in the definition. "custom_deepseek" is therefore found
// and reported as not editable, while the shorter "deepseek" gives an error that repeats the id
// asked for.
TEST(BuiltinDefinitions, LookupByIdFindsTheNameInsideTheText) {
  auto deepseek = load_provider("custom_deepseek");
  ASSERT_TRUE(deepseek.has_value()) << deepseek.error().report();
  EXPECT_FALSE(deepseek->editable);
  EXPECT_EQ(deepseek->config.display_name, "DeepSeek");
  // An assertion rather than an expectation, because the next check indexes the first model.
  ASSERT_EQ(deepseek->config.models.size(), 3u);
  EXPECT_TRUE(deepseek->config.models[0].input_token_cost.has_value());

  auto missing = load_provider("deepseek");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Provider not found: deepseek");
}

}  // namespace
}  // namespace tovan::providers
