/*
 * Reads the active provider and model names from the global configuration and builds the model's
 * settings for that pair; the first step that fails ends the lookup with an internal error.
 */
#include "tovan/acp/provider_defaults.hpp"

#include <tovan/config/config.hpp>
#include <tovan/config/config_error.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>

namespace tovan::acp::server {

std::expected<ProviderDefaults, acp_protocol::Error> configured_provider_and_model() {
  const auto& config = config::Config::global();
  auto provider = config::providers::active_provider_name(config);
  if (!provider) return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve provider", config::ConfigError::not_found("TOVAN_PROVIDER").message()));
  auto model = config::providers::active_model_name(config);
  if (!model) return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve model", config::ConfigError::not_found("TOVAN_MODEL").message()));
  // The provider name is still needed here, so it is moved out only in the return, after this last
  // use.
  auto built = config::model::new_for_provider(config, *provider, *model);
  if (!built) return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve model", built.error().message()));
  return ProviderDefaults{std::move(*provider), std::move(*built)};
}

}  // namespace tovan::acp::server
