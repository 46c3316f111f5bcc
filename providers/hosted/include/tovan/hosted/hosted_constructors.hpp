#pragma once
// The hosted services with ways of their own: Tetrate, NanoGPT, LiteLLM, Ollama Cloud.

#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::hosted {

Result<provider_registry::ProviderPtr> build_tetrate(std::optional<provider_registry::ProviderTlsSettings> tls);
Result<provider_registry::ProviderPtr> build_litellm(std::optional<provider_registry::ProviderTlsSettings> tls);
// Asks NanoGPT whether the key has a subscription before the provider exists.
provider_registry::SharedConstructor nanogpt_constructor();
// The `ollama_cloud` definition: chat through its OpenAI-compatible provider.
Result<provider_registry::ProviderPtr> build_ollama_cloud(provider_registry::DeclarativeProviderConfig definition,
                                                          std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::hosted
