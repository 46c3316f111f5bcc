#pragma once
// The Ollama kind built from the current configuration (OLLAMA_HOST, OLLAMA_TIMEOUT and the
// runtime settings), and a declarative definition of the Ollama engine finished from the
// client the registry built for it.

#include <optional>
#include <string>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::ollama {

Result<provider_registry::ProviderPtr> build_ollama(std::optional<provider_registry::ProviderTlsSettings> tls);
// OLLAMA_HOST as the client's base: "http://" unless a scheme is written, 11434 for a bare
// loopback name; fails with "Invalid base URL: ...".
Result<std::string> ollama_base_url(const std::string& host);
Result<provider_registry::ProviderPtr> finish_declarative_ollama(provider_registry::DeclarativeClientParts parts);

}  // namespace tovan::ollama
