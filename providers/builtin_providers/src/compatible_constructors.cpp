/*
 * Builds providers that speak chat completions behind a bearer key. build_compatible picks its
 * settings from a constant table by name, while build_openrouter has fixed setting names and adds
 * request headers and parameters of its own. Both read the key first, so a missing one ends the
 * build before an HTTP client is made; the client is then created for the chosen host and moved
 * into the provider. Failures travel back as error results, except that an unreadable host setting
 * falls back to the default.
 */
#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/openrouter/openrouter_provider.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/session_context/session_context.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::builtin_providers {
namespace {

struct CompatibleKind {
  std::string_view name;
  std::string_view key;
  std::string_view host_key;
  std::string_view default_host;
  // Rows that leave this out, such as xai, get true; false would send the lookup through
  // required_secret in build_compatible.
  bool empty_key_allowed = true;  // a key set to "" is sent as it is
};

// Services that speak chat completions under a key of their own and need nothing else.
constexpr CompatibleKind kCompatible[] = {
    {"xai", "XAI_API_KEY", "XAI_HOST", "https://api.x.ai/v1"},
    {"avian", "AVIAN_API_KEY", "AVIAN_HOST", "https://api.avian.io/v1", true},
    {"gondola", "GONDOLA_API_KEY", "GONDOLA_HOST", "https://api.gondola.ai/v1"},
};

Result<http::ApiClient> bearer_client(std::string host, std::string key,
                                      std::optional<provider_registry::ProviderTlsSettings> tls) {
  auto client = http::ApiClient::create(std::move(host), http::BearerToken{std::move(key)}, std::chrono::seconds(600),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  // with_auth_provider is called on the moved client, so what it returns is the client to use from
  // here on.
  return std::move(*client).with_auth_provider(provider_registry::session_id_header());
}

// OpenRouter ranks and labels the apps that call it by these.
Result<http::ApiClient> with_openrouter_headers(http::ApiClient client) {
  constexpr std::pair<const char*, const char*> kHeaders[] = {
      {"HTTP-Referer", "https://tovan.dev/docs"},
      {"X-Title", "tovan"},
      {"X-OpenRouter-Categories", "cli-agent,productivity"},
  };
  for (const auto& [name, value] : kHeaders) {
    // with_header is called on an rvalue and answers with a result, so the client has to be taken
    // out of that result before the next header.
    auto next = std::move(client).with_header(name, value);
    if (!next) return fail(std::move(next.error()));
    // Without this the next round would work on a moved-from client.
    client = std::move(*next);
  }
  return client;
}

// A host setting that cannot be read counts as not set.
std::string host_or(std::string_view key, std::string_view fallback) {
  auto host = provider_registry::text_setting(key, false);
  // Two layers are checked: whether the read succeeded, then whether it found a value. Failing
  // either gives the fallback.
  return host && *host ? std::move(**host) : std::string(fallback);
}

// OPENROUTER_PARAMETERS: an object, written as one or as the JSON text of one.
Result<std::optional<std::map<std::string, provider::Json>>> openrouter_parameters() {
  auto v = config::Config::global().get_param<Json>("OPENROUTER_PARAMETERS");
  if (!v) {
    // Only an absent setting means "no parameters"; another read error stops the build instead of
    // dropping the user's parameters unnoticed.
    if (v.error().kind() == config::ConfigError::Kind::NotFound) return std::nullopt;
    return std::unexpected(config::to_error(v.error()));
  }
  provider::Json value = provider::Json::parse(v->dump());
  // A string holding {"a":1} is parsed once more and becomes that object. This happens a single
  // time, so a string inside a string still fails the object check below.
  if (value.is_string()) {
    std::string error;
    auto parsed = provider::parse_strict(value.get<std::string>(), &error);
    if (!parsed) return fail(std::move(error));
    value = std::move(*parsed);
  }
  if (!value.is_object()) return fail("OPENROUTER_PARAMETERS must be a JSON object");
  std::map<std::string, provider::Json> parameters;
  for (auto& [k, item] : value.items()) parameters.emplace(k, item);
  return parameters;
}

// The key as stored, an empty text included; only an absent or unreadable one fails.
Result<std::string> secret_as_read(std::string_view key) {
  auto v = config::Config::global().get_secret<Json>(key);
  if (!v) return std::unexpected(config::to_error(v.error()));
  // A stored null is reported just like a key that was never set.
  if (v->is_null()) return std::unexpected(config::to_error(config::ConfigError::not_found(std::string(key))));
  // dump() on a string would add quotes, so strings are taken out directly; a key stored as the
  // number 123 becomes the text 123.
  return v->is_string() ? v->get<std::string>() : v->dump();
}

}  // namespace

// Returns from inside the loop on the first row with this name. The name is copied into the
// provider, which can outlive the caller's view.
Result<provider_registry::ProviderPtr> build_compatible(std::string_view name,
                                                std::optional<provider_registry::ProviderTlsSettings> tls) {
  for (const auto& kind : kCompatible) {
    if (kind.name != name) continue;
    TOVAN_TRY(auto key, kind.empty_key_allowed ? secret_as_read(kind.key) : provider_registry::required_secret(kind.key));
    TOVAN_TRY(auto client, bearer_client(host_or(kind.host_key, kind.default_host), std::move(key), std::move(tls)));
    provider_registry::ProviderPtr p =
        std::make_shared<openai_compatible::OpenAiCompatibleProvider>(std::string(name), std::move(client));
    return p;
  }
  return fail(fmt::format("The {} provider is not available in this build.", name));
}

// The views point at string literals in the table, so they stay valid after the vector is gone.
std::vector<std::string_view> compatible_kinds() {
  std::vector<std::string_view> names;
  for (const auto& kind : kCompatible) names.push_back(kind.name);
  return names;
}

Result<provider_registry::ProviderPtr> build_openrouter(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto key, secret_as_read("OPENROUTER_API_KEY"));
  // Read before the client is made, so malformed parameters end the build early.
  TOVAN_TRY(auto parameters, openrouter_parameters());
  TOVAN_TRY(auto bare, bearer_client(host_or("OPENROUTER_HOST", "https://openrouter.ai"), std::move(key), std::move(tls)));
  TOVAN_TRY(auto client, with_openrouter_headers(std::move(bare)));
  // The session id goes in as an address, not as a value, so no id is read or fixed at this point.
  provider_registry::ProviderPtr p = std::make_shared<openrouter::OpenRouterProvider>(std::move(client), std::move(parameters),
                                                                              &session_context::current_session_id);
  return p;
}

}  // namespace tovan::builtin_providers
