/*
 * Turns settings and secrets into ready provider objects for four hosted services. Three builders
 * are plain functions that return a Result at once; the NanoGPT one is a coroutine, since its
 * provider asks the service a question before it is bound to a root. The plain builders shape an
 * http::ApiClient step by step and move it into the provider only when it is complete. The first
 * required step that fails ends the build, and its error goes to the caller.
 */
#include "tovan/hosted/hosted_constructors.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/hosted/litellm_provider.hpp"
#include "tovan/hosted/nanogpt_provider.hpp"
#include "tovan/hosted/ollama_cloud_provider.hpp"
#include "tovan/hosted/tetrate_provider.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/openai/base_url.hpp"
#include "tovan/openai/openai_constructor.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::hosted {
namespace {

// The router and the hosted services name these as the calling app.
constexpr std::string_view kAppReferer = "https://tovan.dev/docs";

// The fallback applies only when the lookup yields no value; a setting stored as an empty string
// is returned as it is.
std::string setting_or(std::string_view key, std::string_view fallback) {
  auto v = config::Config::global().get_param<std::string>(key);
  return v ? std::move(*v) : std::string(fallback);
}

// The API key and its custom headers read as one group: from the environment alone when
// the key is set there, else from the secret store; without a key neither applies.
struct LiteLlmSecrets {
  std::string key;
  std::optional<std::string> headers;
};

// LITELLM_API_KEY counts as set in the environment even when it is empty: the store is then not
// consulted, and build_litellm turns the empty key into NoAuth.
LiteLlmSecrets litellm_secrets() {
  LiteLlmSecrets out;
  if (const char* key = std::getenv("LITELLM_API_KEY")) {
    out.key = key;
    // Read inside the branch of the environment key, so that headers from one source are never
    // paired with a key from the other.
    if (const char* headers = std::getenv("LITELLM_CUSTOM_HEADERS")) out.headers = headers;
    return out;
  }
  const auto& cfg = config::Config::global();
  auto key = cfg.get_secret<std::string>("LITELLM_API_KEY");
  if (!key) return out;
  out.key = std::move(*key);
  if (auto headers = cfg.get_secret<std::string>("LITELLM_CUSTOM_HEADERS")) out.headers = std::move(*headers);
  return out;
}

async::Task<Result<provider_registry::ProviderPtr>> build_nanogpt(std::optional<provider_registry::ProviderTlsSettings> tls) {
  // A failure here ends the coroutine before create sends its request.
  TOVAN_CO_TRY(auto key, provider_registry::required_secret("NANOGPT_API_KEY"));
  auto made = co_await NanoGptProvider::create(setting_or("NANOGPT_HOST", kNanoGptDefaultHost),
                                                       std::move(key), std::move(tls), provider_registry::session_id_header());
  if (!made) co_return fail(std::move(made.error()));
  provider_registry::ProviderPtr p = std::move(*made);
  co_return p;
}

}  // namespace

Result<provider_registry::ProviderPtr> build_tetrate(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto key, provider_registry::required_secret("TETRATE_API_KEY"));
  auto client = http::ApiClient::create(setting_or("TETRATE_HOST", kTetrateDefaultHost),
                                        http::BearerToken{std::move(key)}, std::chrono::seconds(600), std::move(tls));
  if (!client) return fail(std::move(client.error()));
  // Each with_ step consumes the client it is called on and hands back the next one, so no earlier
  // variable may be used again. with_header can refuse a header, hence the check after each.
  auto with_session = std::move(*client).with_auth_provider(provider_registry::session_id_header());
  auto referred = std::move(with_session).with_header("HTTP-Referer", std::string(kAppReferer));
  if (!referred) return fail(std::move(referred.error()));
  auto titled = std::move(*referred).with_header("X-Title", "tovan");
  if (!titled) return fail(std::move(titled.error()));
  provider_registry::ProviderPtr p = std::make_shared<TetrateProvider>(std::move(*titled));
  return p;
}

Result<provider_registry::ProviderPtr> build_litellm(std::optional<provider_registry::ProviderTlsSettings> tls) {
  const auto& cfg = config::Config::global();
  LiteLlmSecrets secrets = litellm_secrets();
  const std::string host = setting_or("LITELLM_HOST", kLiteLlmDefaultHost);
  const std::string path = setting_or("LITELLM_BASE_PATH", "v1/chat/completions");
  // In seconds; without the setting the client gets 600.
  auto timeout = cfg.get_param<std::uint64_t>("LITELLM_TIMEOUT");
  auto streaming = cfg.get_param<bool>("LITELLM_SUPPORTS_STREAMING");
  // A gateway may run without a key, so an empty key selects NoAuth instead of a bearer token with
  // nothing in it.
  http::ApiAuth auth = secrets.key.empty() ? http::ApiAuth{http::NoAuth{}} : http::ApiAuth{http::BearerToken{secrets.key}};
  auto client = http::ApiClient::create(host, std::move(auth), std::chrono::seconds(timeout ? *timeout : 600),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  http::ApiClient built = std::move(*client).with_auth_provider(provider_registry::session_id_header());
  if (secrets.headers) {
    http::HeaderMap headers;
    // Names and values arrive trimmed, with the last value of a repeated name. Both are checked
    // before they enter the map, and one bad header fails the whole build instead of being
    // dropped. The error texts do not repeat the header, whose value may be a secret.
    for (const auto& [name, value] : parse_custom_header_lines(*secrets.headers)) {
      if (!http::valid_header_name(name)) return fail("invalid HTTP header name");
      if (!http::valid_header_value(value)) return fail("failed to parse header value");
      headers.set(name, value);
    }
    auto with_headers = std::move(built).with_default_headers(std::move(headers));
    if (!with_headers) return fail(std::move(with_headers.error()));
    built = std::move(*with_headers);
  }
  provider_registry::ProviderPtr p =
      std::make_shared<LiteLlmProvider>(std::move(built), path, streaming ? *streaming : true);
  return p;
}

provider_registry::SharedConstructor nanogpt_constructor() {
  // The lambda captures nothing and is no coroutine itself: it moves tls into the by-value
  // parameter of build_nanogpt, whose coroutine frame owns it while the task runs. The other
  // arguments have no effect on this provider.
  return std::make_shared<const provider_registry::ProviderConstructor>(
      [](provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>,
         std::optional<provider_registry::ProviderTlsSettings> tls, bool) { return build_nanogpt(std::move(tls)); });
}

// Builds two clients for one service: the inner provider for chat, and a native client for the
// model list and context windows. The host setting must be applied before the placeholders are
// resolved, and both before either client is built, because both take their address from
// d.base_url.
Result<provider_registry::ProviderPtr> build_ollama_cloud(provider_registry::DeclarativeProviderConfig d,
                                                  std::optional<provider_registry::ProviderTlsSettings> tls) {
  // The service's address is a setting so that a test (or a relay) can stand in for it.
  if (auto host = config::Config::global().get_param<std::string>("OLLAMA_CLOUD_HOST"); host && !host->empty()) {
    // Trailing slashes go first so that the join gives exactly one: a host ending in "//" loses
    // both and then gains "/v1".
    std::string base = *host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    d.base_url = base + "/v1";
  }
  // The native API sits at the origin of the base URL as its placeholders resolve.
  TOVAN_TRY_VOID(provider_registry::resolve_env_vars(d));
  // d and tls are not moved here, since the native client below needs them again.
  TOVAN_TRY(auto inner, openai::build_declarative_openai(d, tls));
  // The native API's side of the base URL: its origin, and its query on every request.
  auto endpoint = openai::origin_of_base_url(d.base_url);
  if (!endpoint) return fail(std::move(endpoint.error()));
  http::ApiAuth auth = http::NoAuth{};
  if (!d.api_key_env.empty()) {
    // A missing or empty key does not fail the build at this point; the native client then simply
    // sends no bearer token.
    if (auto key = config::Config::global().get_secret<std::string>(d.api_key_env); key && !key->empty()) {
      auth = http::BearerToken{std::move(*key)};
    }
  }
  auto native = http::ApiClient::create(endpoint->origin, std::move(auth),
                                        std::chrono::seconds(d.timeout_seconds.value_or(600)), std::move(tls));
  if (!native) return fail(std::move(native.error()));
  http::ApiClient client = std::move(*native);
  if (!endpoint->query.empty()) client = std::move(client).with_query_params(std::move(endpoint->query));
  if (d.headers) {
    http::HeaderMap headers;
    for (const auto& [name, value] : *d.headers) headers.set(name, value);
    auto with_headers = std::move(client).with_default_headers(std::move(headers));
    if (!with_headers) return fail(std::move(with_headers.error()));
    client = std::move(*with_headers);
  }
  // The inner provider has checked the override's name already.
  const auto session_header = provider_registry::resolve_session_id_header(d.session_id_header_override);
  client = std::move(client).with_auth_provider(
      provider_registry::session_id_header(session_header.value_or(provider_registry::kSessionIdHeader)));
  std::optional<std::vector<provider::ModelInfo>> models;
  // An empty list stays nullopt, and OllamaCloudProvider then asks the service for its models
  // whatever dynamic_models says. Passing an empty vector instead could make it report no models
  // at all.
  if (!d.models.empty()) models = d.models;
  provider_registry::ProviderPtr p =
      std::make_shared<OllamaCloudProvider>(std::move(inner), std::move(client), std::move(models),
                                                    d.dynamic_models.value_or(true));
  return p;
}

}  // namespace tovan::hosted
