/*
 * Answers a header request in one of two ways: a token setup reads the shared cache and refills it
 * when it holds nothing, while an OAuth setup runs the flow on every call and leaves the cache
 * alone.
 */
#include "tovan/databricks_auth/databricks_token_source.hpp"

#include "tovan/base/try.hpp"

namespace tovan::databricks_auth {

DatabricksAuth oauth(std::string host) {
  return OAuthAuth{std::move(host), "databricks-cli", "http://localhost", {"all-apis", "offline_access"}};
}

Task<std::expected<std::pair<std::string, std::string>, std::string>> DatabricksTokenSource::auth_header() {
  using Header = std::pair<std::string, std::string>;
  if (const auto* t = std::get_if<TokenAuth>(&auth_)) {
    std::optional<std::string> token = cache_ ? cache_->get() : std::nullopt;
    if (!token) {
      // The secret store's current value wins over the token read at construction.
      if (token_reader_) token = token_reader_();
      if (!token) token = t->token;
      // The construction token is stored too, so the reader is not asked again until the cache is
      // set back to nullopt.
      if (cache_) cache_->set(token);
    }
    co_return Header{"Authorization", "Bearer " + *token};
  }
  const auto& o = std::get<OAuthAuth>(auth_);
  if (!oauth_flow_) co_return std::unexpected(std::string("Databricks OAuth token provider is not configured"));
  TOVAN_CO_TRY(auto token, co_await oauth_flow_(o.host, o.client_id, o.redirect_url, o.scopes));
  co_return Header{"Authorization", "Bearer " + token};
}

}  // namespace tovan::databricks_auth
