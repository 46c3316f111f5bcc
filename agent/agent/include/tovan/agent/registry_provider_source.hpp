#pragma once
// Providers for restored sessions from the provider registry, with the configured active
// provider and model (config.yaml's "active_provider" and its "providers" entries).

#include <tovan/agent/agent_configuration.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::agent {

class RegistryProviderSource : public ProviderSource {
public:
  // `config` none: the process-wide configuration.
  explicit RegistryProviderSource(const config::Config* config = nullptr);

  [[nodiscard]] std::optional<std::string> active_provider_name() const override;
  [[nodiscard]] std::optional<std::string> active_model_name() const override;
  async::Task<std::optional<std::string>> registered_default_model(std::string provider) override;
  // The registered kind built with the session's working folder.
  async::Task<Result<provider::ProviderPtr>> create(std::string provider, std::vector<extension::ExtensionConfig> extensions,
                                                    std::filesystem::path working_dir) override;
  // The model's settings with the configured overrides and catalog limits applied.
  [[nodiscard]] Result<provider::ModelConfig> model_config_for(const std::string& provider,
                                                               const std::string& model) const override;
  [[nodiscard]] Result<provider::ModelConfig> refresh_cache_ttl(provider::ModelConfig config) const override;

private:
  [[nodiscard]] const config::Config& config() const;
  const config::Config* config_;
};

}  // namespace tovan::agent
