/*
 * Assembles a ready Databricks provider from the user's configuration. build_databricks gets host,
 * authentication and retry settings from workspace_settings, adds the hooks for session ids,
 * request headers and secret invalidation, and hands everything to DatabricksProvider::create. The
 * browser login is passed on as a function rather than run here. A missing host ends construction
 * with an error, while an unreadable token or retry value does not.
 */
#include "tovan/databricks/databricks_constructor.hpp"

#include "instance_id.hpp"
#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/databricks/databricks_provider.hpp"
#include "tovan/oauth/pkce_flow.hpp"
#include "tovan/provider_registry/provider_settings.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::databricks {
namespace {

// The workspace: a setting, else a secret; with neither, the store's own not-found error.
Result<std::string> workspace_host() {
  TOVAN_TRY(auto param, provider_registry::text_setting("DATABRICKS_HOST", false));
  if (param) return std::move(*param);
  TOVAN_TRY(auto secret, provider_registry::text_setting("DATABRICKS_HOST", true));
  if (secret) return std::move(*secret);
  return std::unexpected(config::to_error(config::ConfigError::not_found("DATABRICKS_HOST")));
}

// Unreadable values count as absent: the retry settings then take their defaults.
std::optional<std::string> lenient(std::string_view key) {
  auto v = provider_registry::text_setting(key, false);
  return v ? *v : std::nullopt;
}

}  // namespace

// A failed read is folded into an absent token, so callers cannot tell it from a token that was
// never set.
std::optional<std::string> read_token() {
  auto v = provider_registry::text_setting("DATABRICKS_TOKEN", true);
  return v ? *v : std::nullopt;
}

Result<WorkspaceSettings> workspace_settings() {
  TOVAN_TRY(auto host, workspace_host());
  WorkspaceSettings c{host, databricks_auth::oauth(host),
                      retry_config_from(lenient("DATABRICKS_MAX_RETRIES"), lenient("DATABRICKS_INITIAL_RETRY_INTERVAL_MS"),
                                        lenient("DATABRICKS_BACKOFF_MULTIPLIER"),
                                        lenient("DATABRICKS_MAX_RETRY_INTERVAL_MS"))};
  // A stored token takes precedence; without one, or when it cannot be read, the OAuth choice made
  // above stands.
  if (auto token = read_token()) c.auth = databricks_auth::TokenAuth{*token};
  return c;
}

// The arguments are taken by value because the coroutine suspends and may outlive what the caller
// passed in. The login's error is flattened to its display text, the only error form this
// signature carries.
async::Task<std::expected<std::string, std::string>> browser_token(std::string host, std::string client_id,
                                                                      std::string redirect_url,
                                                                      std::vector<std::string> scopes) {
  auto token = co_await oauth::acquire_access_token(std::move(host), std::move(client_id), std::move(redirect_url),
                                                    std::move(scopes));
  if (!token) co_return std::unexpected(token.error().display());
  co_return std::move(*token);
}

void invalidate_secrets() { config::Config::global().invalidate_secrets_cache(); }

Result<provider_registry::ProviderPtr> build_databricks(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto c, workspace_settings());
  DatabricksSettings s;
  s.host = std::move(c.host);
  s.auth = std::move(c.auth);
  s.retry = c.retry;
  s.secrets_invalidator = &invalidate_secrets;
  s.session_id_source = &session_context::current_session_id;
  s.request_hook = provider_registry::session_id_header();
  // The installation's id goes on requests only when asked for.
  if (auto wanted = config::Config::global().get_param<bool>("TOVAN_DATABRICKS_CLIENT_REQUEST_ID"); wanted && *wanted) {
    // Reached only when the flag reads as true; a false flag or a failed read skips the
    // assignment.
    s.client_request_id = instance_id();
  }
  auto p = DatabricksProvider::create(std::move(s), &browser_token, &read_token, std::move(tls));
  if (!p) return fail(std::move(p.error()));
  provider_registry::ProviderPtr out = std::make_shared<DatabricksProvider>(std::move(*p));
  return out;
}

}  // namespace tovan::databricks
