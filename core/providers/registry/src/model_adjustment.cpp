/*
 * Prepares a model configuration for one provider: configured overrides are applied first, then
 * the catalog's limits are filled in on the result. The registry-entry form adds the entry's
 * toolshim flag and then takes the same path, so both callers get the same order of steps.
 */
#include "tovan/providers/model_adjustment.hpp"

#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"

namespace tovan::providers {

Result<provider::ModelConfig> adjust_for_provider(provider::ModelConfig config, std::string_view provider_name) {
  auto overridden = config::model::apply_config_overrides(config::Config::global(), std::move(config), provider_name,
                                                          true);
  if (!overridden) {
    return std::unexpected(config::model::to_error(overridden.error()));
  }
  // Its deployments carry names of their own; the catalog's limits would not fit them.
  if (provider_name == "azure_foundry") {
    return std::move(*overridden);
  }
  return config::model::with_canonical_limits(std::move(*overridden), provider_name);
}

Result<provider::ModelConfig> adjust_for_registry_entry(provider::ModelConfig config,
                                                        const ProviderRegistryEntry& entry) {
  // The flag is only ever switched on here; an entry without it leaves a value already set in the
  // config alone.
  if (entry.toolshim) {
    config.toolshim = true;
  }
  return adjust_for_provider(std::move(config), entry.metadata.name);
}

}  // namespace tovan::providers
