#pragma once
// The Databricks v2 kind built from the workspace settings it shares with Databricks.

#include <optional>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::databricks_v2 {

Result<provider_registry::ProviderPtr> build_databricks_v2(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::databricks_v2
