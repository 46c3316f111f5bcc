#pragma once
// The provider and model a session gets when it has none: the configured ones.

#include <expected>
#include <string>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/provider/model_config.hpp>

namespace tovan::acp::server {

struct ProviderDefaults {
  std::string provider;
  provider::ModelConfig model;
};

// TOVAN_PROVIDER and TOVAN_MODEL of the configuration, the model's settings filled in;
// -32603 "Failed to resolve provider" / "Failed to resolve model" when one is not set.
[[nodiscard]] std::expected<ProviderDefaults, acp_protocol::Error> configured_provider_and_model();

}  // namespace tovan::acp::server
