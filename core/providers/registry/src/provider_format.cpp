#include "tovan/providers/provider_format.hpp"

#include <array>
#include <utility>

namespace tovan::providers {

std::expected<ProviderEngine, std::string> parse_provider_format(std::string_view text) {
  // Unicode lower-casing turns nothing but ASCII letters into the letters of these
  // names (the Kelvin sign's "k" appears in none), so folding ASCII decides the same.
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::pair<std::string_view, ProviderEngine>, 6> names{{
      {"openai", ProviderEngine::OpenAI},
      {"openai_compatible", ProviderEngine::OpenAI},
      {"anthropic", ProviderEngine::Anthropic},
      {"anthropic_compatible", ProviderEngine::Anthropic},
      {"ollama", ProviderEngine::Ollama},
      {"ollama_compatible", ProviderEngine::Ollama},
  }};
  for (const auto& [name, engine] : names) {
    if (folded == name) return engine;
  }
  return std::unexpected("unknown provider format: " + std::string(text));
}

}  // namespace tovan::providers
