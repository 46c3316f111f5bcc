#pragma once
// The Anthropic kind built from the current configuration, and a definition of the Anthropic
// engine finished from the client the registry built for it.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::anthropic {

Result<provider_registry::ProviderPtr> build_anthropic(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> finish_declarative_anthropic(provider_registry::DeclarativeClientParts parts);

}  // namespace tovan::anthropic
