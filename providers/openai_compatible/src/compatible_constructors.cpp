/*
 * Builds providers for a fixed table of services that differ in name, key and host. Installation
 * registers one constructor per table row; when a constructor runs, the row is found again by
 * name, its key and host are read from the settings, and a client made from them is wrapped in the
 * shared chat-completions provider. Settings are therefore read when a provider is built, not when
 * the kinds are installed.
 */
#include "tovan/openai_compatible/compatible_constructors.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::openai_compatible {
namespace {

struct CompatibleKind {
  std::string_view name;
  // This and host_key are the names under which the settings are looked up, not the values
  // themselves.
  std::string_view key;
  std::string_view host_key;
  std::string_view default_host;
  bool empty_key_allowed = true;  // a key set to "" is sent as it is
};

// Services that speak chat completions under a key of their own and need nothing else.
constexpr CompatibleKind kCompatible[] = {
    {"xai", "XAI_API_KEY", "XAI_HOST", "https://api.x.ai/v1"},
    {"avian", "AVIAN_API_KEY", "AVIAN_HOST", "https://api.avian.io/v1", true},
    {"gondola", "GONDOLA_API_KEY", "GONDOLA_HOST", "https://api.gondola.ai/v1"},
};

}  // namespace

Result<provider_registry::ProviderPtr> build_compatible(std::string_view name,
                                                std::optional<provider_registry::ProviderTlsSettings> tls) {
  for (const auto& kind : kCompatible) {
    if (kind.name != name) continue;
    // A key that cannot be read ends the build here, before the host is looked up.
    TOVAN_TRY(auto key, kind.empty_key_allowed ? provider_registry::secret_as_stored(kind.key) : provider_registry::required_secret(kind.key));
    // Only a host that cannot be read falls back to the default: an empty one is used, and
    // fails as an address.
    auto host = provider_registry::readable_text(kind.host_key, false).value_or(std::string(kind.default_host));
    TOVAN_TRY(auto client, bearer_client(std::move(host), std::move(key), std::move(tls)));
    provider_registry::ProviderPtr p =
        std::make_shared<OpenAiCompatibleProvider>(std::string(name), std::move(client));
    return p;
  }
  // Reached only when no row has this name; a matching row returns its provider or its error from
  // inside the loop.
  return fail(fmt::format("The {} provider is not available in this build.", name));
}

Result<http::ApiClient> bearer_client(std::string host, std::string key,
                                      std::optional<provider_registry::ProviderTlsSettings> tls) {
  auto client = http::ApiClient::create(std::move(host), http::BearerToken{std::move(key)}, std::chrono::seconds(600),
                                        std::move(tls));
  if (!client) return fail(std::move(client.error()));
  return std::move(*client).with_auth_provider(provider_registry::session_id_header());
}

void install_compatible_kinds() {
  for (const auto& kind : kCompatible) {
    // The closure keeps a string_view, which stays valid after the loop because it views a literal
    // named in the static table. Of the constructor's arguments it passes on just the TLS
    // settings.
    provider_registry::install_builtin_constructor(
        std::string(kind.name),
        provider_registry::immediate_constructor(
            [name = kind.name](provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>,
                               std::optional<provider_registry::ProviderTlsSettings> tls,
                               bool) { return build_compatible(name, std::move(tls)); }));
  }
}

}  // namespace tovan::openai_compatible
