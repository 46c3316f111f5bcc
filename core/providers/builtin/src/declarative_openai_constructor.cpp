/*
 * Builds an OpenAI-compatible provider from a declarative definition. The definition is resolved
 * and checked first, then its auth and endpoint are worked out, and from these the HTTP client is
 * assembled with query parameters, default headers and the session id header. The provider takes
 * the client together with the endpoint's path and the model settings. Each failing step returns
 * an error and ends the build.
 */
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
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

// host may hold a path prefix as well; base_path is the part that goes under it, without a leading
// slash.
struct Endpoint {
  std::string host;
  std::string base_path;
  std::vector<std::pair<std::string, std::string>> query;
};

// A base URL that names its own path ("…/v1") gets the endpoint under it; a bare host the usual one.
// A URL that already is the endpoint ("…/v1/chat/completions") is split into its host and that
// path, so the path is not appended a second time. Its query goes on every request.
Endpoint endpoint_of(const std::string& base_url, const std::optional<std::string>& base_path) {
  auto parsed = boost::urls::parse_uri(base_url);
  // Text that does not parse as a URI is used unchanged as the host, so a query in it is not split
  // off.
  if (!parsed) return {base_url, base_path.value_or("v1/chat/completions"), {}};
  boost::urls::url url(*parsed);
  Endpoint out;
  // The option makes a + in the query decode to a space. A key without a value is kept with an
  // empty one.
  for (auto param : parsed->params(boost::urls::encoding_opts(true))) {
    out.query.emplace_back(param.key, param.has_value ? param.value : std::string());
  }
  url.remove_query();
  url.remove_fragment();
  // Trailing slashes go first, so that "/v1/" counts as "/v1" and an endpoint written with a final
  // slash still matches the tail.
  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  constexpr std::string_view tail = "/chat/completions";
  // An explicit base_path wins, and the URL's own path then stays in the host even if it ends with
  // the tail.
  if (base_path) {
    out.base_path = *base_path;
  } else if (path.ends_with(tail)) {
    path.resize(path.size() - tail.size());
    out.base_path = "chat/completions";
  } else {
    out.base_path = path.empty() ? "v1/chat/completions" : "chat/completions";
  }
  url.set_encoded_path(path);
  out.host = std::string(url.buffer());
  return out;
}

// Chooses between a command that supplies the Authorization header, a bearer token from the
// configured secret, and no auth at all. Naming both sources is an error, so neither silently
// takes precedence.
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
  // The lookup error matters only when auth is required; otherwise a missing key means requests
  // without auth.
  if (!key && d.requires_auth) {
    return fail(fmt::format("missing required key {}: {}", d.api_key_env, key.error().message()));
  }
  return http::ApiAuth{http::NoAuth{}};
}

}  // namespace

Result<providers::ProviderPtr> build_declarative_openai(providers::DeclarativeProviderConfig d,
                                                        std::optional<providers::ProviderTlsSettings> tls) {
  // Runs before any other use of the definition, so the checks and the endpoint below work on what
  // it leaves there.
  if (auto r = providers::resolve_env_vars(d); !r) return std::unexpected(r.error());
  if (d.dynamic_models == false && d.models.empty()) {
    return fail(fmt::format("Provider '{}' has dynamic_models: false but no static models listed; at least one entry "
                            "in `models` is required.",
                            d.name));
  }
  // Checked before the client is built; the resolved name is used when the auth provider is
  // attached at the end.
  auto session_header = providers::resolve_session_id_header(d.session_id_header_override);
  if (!session_header) return fail("invalid HTTP header name: " + d.session_id_header_override.value_or(""));
  TRY_SETTING(auth, auth_for(d));
  Endpoint endpoint = endpoint_of(d.base_url, d.base_path);
  auto client = http::ApiClient::create(endpoint.host, std::move(auth), std::chrono::seconds(d.timeout_seconds.value_or(600)),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  http::HeaderMap headers;
  if (d.headers) {
    for (const auto& [name, value] : *d.headers) {
      // Names and values are checked before they enter the map. The error for a bad value names
      // neither the header nor the value.
      if (!http::valid_header_name(name)) return fail("invalid HTTP header name: " + name);
      if (!http::valid_header_value(value)) return fail("failed to parse header value");
      headers.set(name, value);
    }
  }
  // Only the query is moved out here; endpoint.base_path is still needed for the settings below.
  if (!endpoint.query.empty()) *client = std::move(*client).with_query_params(std::move(endpoint.query));
  auto with_headers = std::move(*client).with_default_headers(std::move(headers));
  if (!with_headers) return fail(std::move(with_headers.error()));
  *with_headers = std::move(*with_headers).with_auth_provider(providers::session_id_header(*session_header));

  openai::OpenAiSettings settings;
  settings.name = d.name;
  settings.base_path = std::move(endpoint.base_path);
  // With no models listed, the settings keep their own default.
  if (!d.models.empty()) settings.models = d.models;
  settings.dynamic_models = d.dynamic_models;
  settings.supports_streaming = d.supports_streaming.value_or(true);
  settings.preserves_thinking = d.preserves_thinking;
  // The same headers are already the client's defaults; this copy hands them to the provider as
  // well.
  if (d.headers) settings.custom_headers = std::map<std::string, std::string>(d.headers->begin(), d.headers->end());
  providers::ProviderPtr p = std::make_shared<openai::OpenAiProvider>(std::move(*with_headers), std::move(settings));
  return p;
}

}  // namespace tovan::builtin_providers
