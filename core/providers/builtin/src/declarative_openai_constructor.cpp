#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/providers/command_auth.hpp"
#include "tovan/providers/declarative_providers.hpp"
#include "tovan/providers/env_resolution.hpp"
#include "tovan/providers/session_id_header.hpp"
#include "settings.hpp"

namespace tovan::builtin_providers {
namespace {

// A base URL that names its own path ("…/v1") gets the endpoint under it; a bare host the usual one.
std::string default_base_path(const std::string& base_url) {
  auto url = boost::urls::parse_uri(base_url);
  if (url && !url->path().empty() && url->path() != "/") return "chat/completions";
  return "v1/chat/completions";
}

Result<http::ApiAuth> auth_for(const providers::DeclarativeProviderConfig& d) {
  if (d.auth && !d.api_key_env.empty()) {
    return fail(fmt::format("Provider '{}' sets both `api_key_env` and `auth.command`; these are mutually exclusive.",
                            d.name));
  }
  if (d.auth) {
    return http::ApiAuth{
        http::HeaderProvider{std::make_shared<providers::CommandAuthProvider>(*d.auth, "Authorization", "Bearer ")}};
  }
  if (d.api_key_env.empty()) return http::ApiAuth{http::NoAuth{}};
  auto key = config::Config::global().get_secret<std::string>(d.api_key_env);
  if (key && !key->empty()) return http::ApiAuth{http::BearerToken{std::move(*key)}};
  if (!key && d.requires_auth) {
    return fail(fmt::format("missing required key {}: {}", d.api_key_env, key.error().message()));
  }
  return http::ApiAuth{http::NoAuth{}};
}

}  // namespace

Result<providers::ProviderPtr> build_declarative_openai(providers::DeclarativeProviderConfig d,
                                                        std::optional<providers::ProviderTlsSettings> tls) {
  if (auto r = providers::resolve_env_vars(d); !r) return std::unexpected(r.error());
  if (d.dynamic_models == false && d.models.empty()) {
    return fail(fmt::format("Provider '{}' has dynamic_models: false but no static models listed; at least one entry "
                            "in `models` is required.",
                            d.name));
  }
  auto session_header = providers::resolve_session_id_header(d.session_id_header_override);
  if (!session_header) return fail("invalid HTTP header name: " + d.session_id_header_override.value_or(""));
  TRY_SETTING(auth, auth_for(d));
  auto client = http::ApiClient::create(d.base_url, std::move(auth), std::chrono::seconds(d.timeout_seconds.value_or(600)),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  http::HeaderMap headers;
  if (d.headers) {
    for (const auto& [name, value] : *d.headers) {
      if (!http::valid_header_name(name)) return fail("invalid HTTP header name: " + name);
      if (!http::valid_header_value(value)) return fail("failed to parse header value");
      headers.set(name, value);
    }
  }
  auto with_headers = std::move(*client).with_default_headers(std::move(headers));
  if (!with_headers) return fail(std::move(with_headers.error()));
  *with_headers = std::move(*with_headers).with_auth_provider(providers::session_id_header(*session_header));

  openai::OpenAiSettings settings;
  settings.name = d.name;
  settings.base_path = d.base_path ? *d.base_path : default_base_path(d.base_url);
  if (!d.models.empty()) settings.models = d.models;
  settings.dynamic_models = d.dynamic_models;
  settings.supports_streaming = d.supports_streaming.value_or(true);
  settings.preserves_thinking = d.preserves_thinking;
  if (d.headers) settings.custom_headers = std::map<std::string, std::string>(d.headers->begin(), d.headers->end());
  providers::ProviderPtr p = std::make_shared<openai::OpenAiProvider>(std::move(*with_headers), std::move(settings));
  return p;
}

}  // namespace tovan::builtin_providers
