#pragma once
// The request format a client names for a provider it defines: "openai", "anthropic" or
// "ollama", each also with "_compatible", in any letter case.

#include <expected>
#include <string>
#include <string_view>

#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {

// The engine of the named format, or "unknown provider format: <text as given>".
[[nodiscard]] std::expected<ProviderEngine, std::string> parse_provider_format(std::string_view text);

}  // namespace tovan::provider_registry
