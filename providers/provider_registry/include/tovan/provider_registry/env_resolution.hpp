#pragma once
// Resolving a definition's copy against the current configuration: placeholders of
// declared variables in base_url, and "_STREAMING" variables.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {

// "${NAME}" of each declared variable replaced by its value (or default); a required one
// without either fails with "Required environment variable NAME is not set".
Result<std::string> expand_env_placeholders(std::string_view text, const std::vector<EnvVarConfig>& vars);
// Rewrites base_url and possibly supports_streaming; unchanged on failure.
Result<> resolve_env_vars(DeclarativeProviderConfig& definition);

}  // namespace tovan::provider_registry
