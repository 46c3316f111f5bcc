#pragma once
// The OpenRouter kind built from OPENROUTER_API_KEY, OPENROUTER_HOST and
// OPENROUTER_PARAMETERS.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::openrouter {

Result<provider_registry::ProviderPtr> build_openrouter(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::openrouter
