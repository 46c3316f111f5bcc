/*
 * Builds an OpenAI-style provider from a declarative definition. Environment values are resolved
 * first, then the definition is checked, and auth_for and endpoint_of work out the credentials and
 * the address. The HTTP client made from these is given its query, headers and session header one
 * after the other, and the finished client moves into the provider together with its settings. The
 * first step that fails ends the build with its error, and no provider is made.
 */
#include "tovan/openai/openai_constructor.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/openai/base_url.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/provider_registry/command_auth.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::openai {
namespace {

// host holds the whole origin, scheme and port included, and base_path is relative to it, without
// a leading "/".
struct Endpoint {
  std::string host;
  std::string base_path;
  std::vector<std::pair<std::string, std::string>> query;
};

// Where the chat endpoint lives under the base URL's path: a path that already is the endpoint is
// kept, one ending in a version segment ("v1", "v4") gets the endpoint under it, any other path
// gets the versioned endpoint under it.
std::string request_path_of(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // By now the slashes at both ends are gone, so "/" counts as empty too.
  if (path.empty()) return "v1/chat/completions";
  if (path.ends_with("chat/completions")) return std::string(path);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "api/v4" becomes "api/v4/chat/completions", while "openai" and "v1beta" get
  // "/v1/chat/completions" added. The length test is needed because a lone "v" has nothing after
  // it that could fail the digit search and would pass as a version.
  const bool version = last.size() >= 2 && last.front() == 'v' &&
                       last.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  return std::string(path) + (version ? "/chat/completions" : "/v1/chat/completions");
}

// The client talks to the origin alone; the path of every request is derived once here, and the
// base URL's query goes on every request.
Result<Endpoint> endpoint_of(const std::string& base_url, const std::optional<std::string>& base_path) {
  auto origin = origin_of_base_url(base_url);
  if (!origin) return fail(std::move(origin.error()));
  Endpoint out;
  out.host = std::move(origin->origin);
  out.query = std::move(origin->query);
  // A configured base path replaces the one derived from the URL, whose own path is then ignored.
  // It loses its leading slashes but is not completed: "/v2/chat" is used as "v2/chat".
  if (base_path) {
    std::string_view p = *base_path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    out.base_path = std::string(p);
  } else {
    out.base_path = request_path_of(origin->path);
  }
  return out;
}

// Chooses between a command that supplies the token, a key from the configuration and no
// authentication. A definition that names both sources is refused, so neither silently wins over
// the other.
Result<http::ApiAuth> auth_for(const provider_registry::DeclarativeProviderConfig& d) {
  if (d.auth && !d.api_key_env.empty()) {
    return fail(fmt::format("Provider '{}' sets both `api_key_env` and `auth.command`; these are mutually exclusive.",
                            d.name));
  }
  if (d.auth) {
    return http::ApiAuth{
        http::HeaderProvider{std::make_shared<provider_registry::CommandAuthProvider>(*d.auth, "Authorization", "Bearer ")}};
  }
  if (d.api_key_env.empty()) return http::ApiAuth{http::NoAuth{}};
  auto key = config::Config::global().get_secret<std::string>(d.api_key_env);
  if (key && !key->empty()) return http::ApiAuth{http::BearerToken{std::move(*key)}};
  // A key that cannot be read is an error just for definitions that require one; otherwise
  // requests go out without authentication.
  if (!key && d.requires_auth) {
    return fail(fmt::format("missing required key {}: {}", d.api_key_env, key.error().message()));
  }
  return http::ApiAuth{http::NoAuth{}};
}

}  // namespace

Result<provider_registry::ProviderPtr> build_declarative_openai(provider_registry::DeclarativeProviderConfig d,
                                                        std::optional<provider_registry::ProviderTlsSettings> tls) {
  // Has to come before the steps below, which read the definition's fields as final values.
  TOVAN_TRY_VOID(provider_registry::resolve_env_vars(d));
  auto session_header = provider_registry::resolve_session_id_header(d.session_id_header_override);
  if (!session_header) return fail("invalid HTTP header name: " + d.session_id_header_override.value_or(""));
  // An empty list leaves settings.models unset further down, so with dynamic_models off there
  // would be no source of model names at all.
  if (d.dynamic_models == false && d.models.empty()) {
    return fail(fmt::format("Provider '{}' has dynamic_models: false but no static models listed; at least one entry "
                            "in `models` is required.",
                            d.name));
  }
  TOVAN_TRY(auto auth, auth_for(d));
  TOVAN_TRY(auto endpoint, endpoint_of(d.base_url, d.base_path));
  // The client gets the origin alone; the path travels in settings.base_path. Without a configured
  // timeout it is 600 seconds.
  auto client = http::ApiClient::create(endpoint.host, std::move(auth), std::chrono::seconds(d.timeout_seconds.value_or(600)),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  http::HeaderMap headers;
  if (d.headers) {
    // Names and values are checked before they are set, so one bad header stops the build before a
    // provider exists.
    for (const auto& [name, value] : *d.headers) {
      if (!http::valid_header_name(name)) return fail("invalid HTTP header name: " + name);
      if (!http::valid_header_value(value)) return fail("failed to parse header value");
      headers.set(name, value);
    }
  }
  // Each with_ call consumes the client and gives back a new one, so the result has to be stored
  // again. After the default headers are added, client is moved from and with_headers takes its
  // place.
  if (!endpoint.query.empty()) *client = std::move(*client).with_query_params(std::move(endpoint.query));
  auto with_headers = std::move(*client).with_default_headers(std::move(headers));
  if (!with_headers) return fail(std::move(with_headers.error()));
  *with_headers = std::move(*with_headers).with_auth_provider(provider_registry::session_id_header(*session_header));

  OpenAiSettings settings;
  settings.name = d.name;
  settings.base_path = std::move(endpoint.base_path);
  // An empty list is left as "not set", which keeps "nothing declared" apart from a list of
  // models.
  if (!d.models.empty()) settings.models = d.models;
  settings.dynamic_models = d.dynamic_models;
  settings.supports_streaming = d.supports_streaming.value_or(true);
  settings.preserves_thinking = d.preserves_thinking;
  // The same headers already sit on the client as defaults; this copy lets the provider's settings
  // report them as well.
  if (d.headers) settings.custom_headers = std::map<std::string, std::string>(d.headers->begin(), d.headers->end());
  provider_registry::ProviderPtr p = std::make_shared<OpenAiProvider>(std::move(*with_headers), std::move(settings));
  return p;
}

}  // namespace tovan::openai
