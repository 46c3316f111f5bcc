#pragma once
// Giving a restored session's agent its provider: the session's provider and model, the
// placeholder model "current" resolved, and a fall back to the configured provider when
// the session's provider is no longer available.

#include <filesystem>
#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::agent {

// Where providers come from: the configured defaults and the provider registry.
class ProviderSource {
public:
  virtual ~ProviderSource() = default;
  [[nodiscard]] virtual std::optional<std::string> active_provider_name() const = 0;
  [[nodiscard]] virtual std::optional<std::string> active_model_name() const = 0;
  // The registered provider's default model; none when the name is not registered.
  virtual async::Task<std::optional<std::string>> registered_default_model(std::string provider) = 0;
  // The named provider built with the extensions it may hand on to an agent it drives.
  virtual async::Task<Result<provider::ProviderPtr>> create(std::string provider,
                                                            std::vector<extension::ExtensionConfig> extensions,
                                                            std::filesystem::path working_dir) = 0;
  // The model settings of a model of a provider.
  [[nodiscard]] virtual Result<provider::ModelConfig> model_config_for(const std::string& provider,
                                                                       const std::string& model) const = 0;
  // A stored model configuration with the configured prompt-cache lifetime in place of
  // its own.
  [[nodiscard]] virtual Result<provider::ModelConfig> refresh_cache_ttl(provider::ModelConfig config) const = 0;
};

inline constexpr std::string_view kCurrentModelPlaceholder = "current";

// Installs the session's provider (or the fallback, recorded on the session) and tells
// it the session's approval mode.
async::Task<Result<void>> configure_from_session(Agent& agent, const session_record::Session& session,
                                                 ProviderSource& providers);

}  // namespace tovan::agent
