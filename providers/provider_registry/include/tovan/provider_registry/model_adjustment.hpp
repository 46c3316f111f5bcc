#pragma once
// The model settings a provider kind is used with: the configured overrides, then the
// catalog's limits, and the tool shim of a kind that needs it.

#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// config::model::apply_provider_settings with the process's configuration.
[[nodiscard]] Result<provider::ModelConfig> adjust_for_provider(provider::ModelConfig config,
                                                                std::string_view provider_name);

// The tool shim switched on when the entry asks for it (never off), then the settings
// adjusted for the entry's provider name.
[[nodiscard]] Result<provider::ModelConfig> adjust_for_registry_entry(provider::ModelConfig config,
                                                                      const ProviderRegistryEntry& entry);

}  // namespace tovan::provider_registry
