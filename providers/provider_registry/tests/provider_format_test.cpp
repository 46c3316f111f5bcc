/*
 * Checks that provider format names are accepted in any letter case, with or without the
 * compatible suffix, and that other text is refused.
 */
#include <gtest/gtest.h>

#include "tovan/provider_registry/provider_format.hpp"

namespace tovan::provider_registry {
namespace {

TEST(ProviderFormat, NamesAnyCaseAndRefusesEverythingElseVerbatim) {
  const std::pair<const char*, ProviderEngine> accepted[] = {
      {"openai", ProviderEngine::OpenAI},          {"OpenAI_Compatible", ProviderEngine::OpenAI},
      {"ANTHROPIC", ProviderEngine::Anthropic},    {"anthropic_compatible", ProviderEngine::Anthropic},
      {"Ollama", ProviderEngine::Ollama},          {"ollama_COMPATIBLE", ProviderEngine::Ollama},
  };
  for (const auto& [text, engine] : accepted) EXPECT_EQ(parse_provider_format(text), engine) << text;
  // Nothing is trimmed or normalized: a space at either end or a hyphen for the underscore is
  // enough to be refused.
  for (const char* refused : {" openai", "openai ", "open ai", "openai-compatible", "", "gemini"}) {
    EXPECT_EQ(parse_provider_format(refused).error(), std::string("unknown provider format: ") + refused);
  }
}

}  // namespace
}  // namespace tovan::provider_registry
