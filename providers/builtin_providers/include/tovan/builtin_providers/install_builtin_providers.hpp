#pragma once
// Installs the constructors of the provider kinds built into this program into the
// registry's seam. Idempotent; call once before the first provider is created.

#include <string_view>
#include <vector>

#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::builtin_providers {

void install_builtin_providers();

// Each kind from the current configuration.
Result<provider_registry::ProviderPtr> build_openai(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_openrouter(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_databricks(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_databricks_v2(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_anthropic(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_azure_openai(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_azure_foundry(std::optional<provider_registry::ProviderTlsSettings> tls);
// The kinds that are the plain chat-completions provider under their own key and host.
Result<provider_registry::ProviderPtr> build_compatible(std::string_view name,
                                                std::optional<provider_registry::ProviderTlsSettings> tls);
std::vector<std::string_view> compatible_kinds();
// A user or predefined definition of the OpenAI engine (Ollama Cloud included).
Result<provider_registry::ProviderPtr> build_declarative_openai(provider_registry::DeclarativeProviderConfig definition,
                                                        std::optional<provider_registry::ProviderTlsSettings> tls);

// A definition of the Anthropic engine, from the client the registry built for it.
Result<provider_registry::ProviderPtr> finish_declarative_anthropic(provider_registry::DeclarativeClientParts parts);

}  // namespace tovan::builtin_providers
