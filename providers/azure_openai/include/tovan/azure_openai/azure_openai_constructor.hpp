#pragma once
// Azure OpenAI: the chat-completions provider on a deployment of the configured endpoint,
// with an API key or an Azure credential.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::azure_openai {

Result<provider_registry::ProviderPtr> build_azure_openai(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::azure_openai
