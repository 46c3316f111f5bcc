#pragma once
// The Azure AI Foundry kind built from the current configuration, and whether that
// configuration is enough: an endpoint, and for a serverless one its model.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::azure_foundry {

Result<provider_registry::ProviderPtr> build_azure_foundry(std::optional<provider_registry::ProviderTlsSettings> tls);
bool configured();

}  // namespace tovan::azure_foundry
