#pragma once
// Secrets for extension environments from the configuration store.

#include <tovan/extension_manager/env_resolution.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::extension_manager {

class ConfigSecretSource : public SecretSource {
public:
  explicit ConfigSecretSource(const config::Config& config) : config_(config) {}
  [[nodiscard]] std::expected<Json, std::string> get_secret(std::string_view key) const override;

private:
  const config::Config& config_;
};

}  // namespace tovan::extension_manager
