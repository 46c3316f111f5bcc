/*
 * Applies the global configuration's settings for a provider to a model configuration, chosen by
 * provider name or by registry entry.
 */
#include "tovan/provider_registry/model_adjustment.hpp"

#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"

namespace tovan::provider_registry {

Result<provider::ModelConfig> adjust_for_provider(provider::ModelConfig config, std::string_view provider_name) {
  auto adjusted = config::model::apply_provider_settings(config::Config::global(), std::move(config), provider_name);
  if (!adjusted) return std::unexpected(config::model::to_error(adjusted.error()));
  return std::move(*adjusted);
}

Result<provider::ModelConfig> adjust_for_registry_entry(provider::ModelConfig config,
                                                        const ProviderRegistryEntry& entry) {
  // The entry can only switch the shim on; when its flag is false, the value already in config
  // stands.
  if (entry.toolshim) {
    config.toolshim = true;
  }
  return adjust_for_provider(std::move(config), entry.metadata.name);
}

}  // namespace tovan::provider_registry
