#pragma once
// The OpenAI kind built from the current configuration (OPENAI_API_KEY, OPENAI_HOST and the
// rest), and a user or predefined definition of the OpenAI engine (Ollama Cloud included).

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::openai {

Result<provider_registry::ProviderPtr> build_openai(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_declarative_openai(provider_registry::DeclarativeProviderConfig definition,
                                                                std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::openai
