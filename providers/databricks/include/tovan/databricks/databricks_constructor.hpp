#pragma once
// The Databricks kind built from the current configuration, and the workspace settings it
// shares with the v2 kind: the host (a setting, else a secret), the personal access token
// or the browser sign-in, and the retry settings.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/databricks_auth/databricks_token_source.hpp"
#include "tovan/provider/retry_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::databricks {

struct WorkspaceSettings {
  std::string host;
  databricks_auth::DatabricksAuth auth;
  provider::RetryConfig retry;
};
Result<WorkspaceSettings> workspace_settings();
// DATABRICKS_TOKEN, none when absent or unreadable.
std::optional<std::string> read_token();
// Without a personal access token the browser sign-in of the generic OAuth flow supplies one.
async::Task<std::expected<std::string, std::string>> browser_token(std::string host, std::string client_id,
                                                                      std::string redirect_url,
                                                                      std::vector<std::string> scopes);
// A token the sign-in wrote is read again on the next request.
void invalidate_secrets();

Result<provider_registry::ProviderPtr> build_databricks(std::optional<provider_registry::ProviderTlsSettings> tls);

}  // namespace tovan::databricks
