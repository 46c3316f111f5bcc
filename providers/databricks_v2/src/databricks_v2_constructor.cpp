/*
 * Builds the provider by moving the workspace settings into its own settings, adding the secret
 * and session hooks, and passing the result to create; a failure of either step is returned as an
 * error.
 */
#include "tovan/databricks_v2/databricks_v2_constructor.hpp"

#include "tovan/base/try.hpp"
#include "tovan/databricks/databricks_constructor.hpp"
#include "tovan/databricks_v2/databricks_v2_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::databricks_v2 {

Result<provider_registry::ProviderPtr> build_databricks_v2(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto c, databricks::workspace_settings());
  DatabricksV2Settings s;
  s.host = std::move(c.host);
  s.auth = std::move(c.auth);
  s.retry = c.retry;
  s.secrets_invalidator = &databricks::invalidate_secrets;
  s.request_hook = provider_registry::session_id_header();
  // token_cache is still null here, so create makes one and fills it when auth holds a token.
  auto p = DatabricksV2Provider::create(std::move(s), &databricks::browser_token, &databricks::read_token, std::move(tls));
  if (!p) return fail(std::move(p.error()));
  provider_registry::ProviderPtr out = std::make_shared<DatabricksV2Provider>(std::move(*p));
  return out;
}

}  // namespace tovan::databricks_v2
