/*
 * Answers questions about providers and models by handing each one on, holding nothing but a
 * configuration pointer. Settings queries and model configs go through config(), so they read the
 * same configuration; the default-model lookup and provider creation are coroutines that await the
 * provider registry and do not pass that configuration on.
 */
#include "tovan/agent/registry_provider_source.hpp"

#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/provider_registry/init.hpp>

namespace tovan::agent {

RegistryProviderSource::RegistryProviderSource(const config::Config* config) : config_(config) {}

// A null pointer selects the global configuration, decided at each call. A non-null one is
// dereferenced here, so it must outlive its use by this object.
const config::Config& RegistryProviderSource::config() const { return config_ ? *config_ : config::Config::global(); }

std::optional<std::string> RegistryProviderSource::active_provider_name() const {
  return config::providers::active_provider_name(config());
}

std::optional<std::string> RegistryProviderSource::active_model_name() const {
  return config::providers::active_model_name(config());
}

async::Task<std::optional<std::string>> RegistryProviderSource::registered_default_model(std::string provider) {
  auto entry = co_await provider_registry::init::get_from_registry(std::move(provider));
  // A missing entry gives nullopt, not an error.
  if (!entry) {
    co_return std::nullopt;
  }
  co_return entry->metadata.default_model;
}

async::Task<Result<provider::ProviderPtr>> RegistryProviderSource::create(std::string provider,
                                                                          std::vector<extension::ExtensionConfig> extensions,
                                                                          std::filesystem::path working_dir) {
  provider_registry::WorkingFolderContext folder{working_dir.string(), false};
  co_return co_await provider_registry::init::create_with_working_folder(std::move(provider), std::move(extensions),
                                                                         std::move(folder));
}

Result<provider::ModelConfig> RegistryProviderSource::model_config_for(const std::string& provider,
                                                                       const std::string& model) const {
  auto built = config::model::new_for_provider(config(), provider, model);
  if (!built) {
    // Only the message text is carried into the agent's Error; other detail of the configuration
    // error is dropped here.
    return std::unexpected(Error(built.error().message()));
  }
  return std::move(*built);
}

Result<provider::ModelConfig> RegistryProviderSource::refresh_cache_ttl(provider::ModelConfig config) const {
  // The parameter hides the config() method, so this-> is required. The config:: qualifier still
  // works, because lookup before :: ignores variables and functions.
  auto refreshed = config::model::refresh_cache_ttl(this->config(), std::move(config));
  if (!refreshed) {
    return std::unexpected(Error(refreshed.error().message()));
  }
  return std::move(*refreshed);
}

}  // namespace tovan::agent
