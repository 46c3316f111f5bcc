/*
 * Turns the key, host and thinking budget settings into a ready Google provider. The key is read
 * first, so a missing one ends the build before the host is looked up or a client exists. The
 * client is then moved through each step, gaining its content type and session id header, and ends
 * up inside the provider together with the budget. A failed key read, client creation or header
 * step returns its error.
 */
#include "tovan/google/google_constructor.hpp"

#include <charconv>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/google/google_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::google {
namespace {

constexpr std::string_view kDefaultHost = "https://generativelanguage.googleapis.com";

// The key as stored; an empty one is still a key.
Result<std::string> google_api_key() {
  // Read as Json, not as a string, so that a key stored as a bare number still works: 12345 comes
  // out of dump() as the text 12345.
  auto v = config::Config::global().get_secret<Json>("GOOGLE_API_KEY");
  if (!v) return std::unexpected(config::to_error(v.error()));
  if (v->is_string()) return v->get<std::string>();
  if (v->is_null()) return std::unexpected(config::to_error(config::ConfigError::not_found("GOOGLE_API_KEY")));
  return v->dump();
}

}  // namespace

Result<provider_registry::ProviderPtr> build_google(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto key, google_api_key());
  auto host = provider_registry::text_setting("GOOGLE_HOST", false);
  // Both the outer result and the value inside it must be present; otherwise the default host is
  // used and no error is raised.
  std::string base = host && *host ? **host : std::string(kDefaultHost);
  const auto budget = provider_registry::thinking_budget_setting();
  auto client = http::ApiClient::create(std::move(base), http::ApiKey{"x-goog-api-key", std::move(key)},
                                        std::chrono::seconds(600), std::move(tls));
  if (!client) return fail(std::move(client.error()));
  auto typed = std::move(*client).with_header("Content-Type", "application/json");
  if (!typed) return fail(std::move(typed.error()));
  provider_registry::ProviderPtr p = std::make_shared<GoogleProvider>(
      std::move(*typed).with_auth_provider(provider_registry::session_id_header()), budget);
  return p;
}

}  // namespace tovan::google
