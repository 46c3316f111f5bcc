#pragma once
// The Snowflake kind built from the current configuration: SNOWFLAKE_HOST and
// SNOWFLAKE_TOKEN, each a setting or else a secret.

#include <optional>
#include <string>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::snowflake {

Result<provider_registry::ProviderPtr> build_snowflake(std::optional<provider_registry::ProviderTlsSettings> tls);
// The https URL of a Snowflake account named or addressed by SNOWFLAKE_HOST.
Result<std::string> snowflake_base_url(std::string host);

}  // namespace tovan::snowflake
