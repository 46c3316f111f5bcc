#pragma once
// The hosted services with ways of their own: Tetrate, NanoGPT, LiteLLM, Ollama Cloud.

#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::builtin_providers {

Result<providers::ProviderPtr> build_tetrate(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_litellm(std::optional<providers::ProviderTlsSettings> tls);
// Asks NanoGPT whether the key has a subscription before the provider exists.
providers::SharedConstructor nanogpt_constructor();
// Gemini with the user's Google account; reads nothing stored until a turn.
Result<providers::ProviderPtr> build_gemini_oauth(std::optional<providers::ProviderTlsSettings> tls);
// Vertex AI: finds the Google Cloud credentials before the provider exists.
providers::SharedConstructor vertex_constructor();
// The `ollama_cloud` definition: chat through its OpenAI-compatible provider.
Result<providers::ProviderPtr> build_ollama_cloud(providers::DeclarativeProviderConfig definition,
                                                  std::optional<providers::ProviderTlsSettings> tls);

}  // namespace tovan::builtin_providers
