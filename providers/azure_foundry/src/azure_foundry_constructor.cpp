/*
 * Turns the AZURE_FOUNDRY_* settings into a provider with one HTTP client per route. The
 * endpoint's kind decides the token audience, the paths and which routes exist: a serverless
 * endpoint gets chat alone and must name its model, the others also get the Responses and
 * Anthropic routes. A lone API key is sent in the header that the route expects; otherwise the
 * clients share one token source. configured() answers from the same settings without building
 * anything.
 */
#include "tovan/azure_foundry/azure_foundry_constructor.hpp"

#include "tovan/async/task.hpp"
#include "tovan/azure_auth/azure_auth.hpp"
#include "tovan/azure_foundry/azure_foundry_provider.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::azure_foundry {
namespace {

constexpr std::string_view kAzureAiResource = "https://ai.azure.com";
constexpr std::string_view kMachineLearningResource = "https://ml.azure.com";

// Every client of one provider shares one credential source, so one token cache.
class AzureFoundryAuth final : public http::AuthHeaderProvider {
public:
  explicit AzureFoundryAuth(azure_auth::AzureAuth auth) : auth_(std::move(auth)) {}

  // Asks for the token on each call and leaves the caching to AzureAuth. The scheme is fixed to
  // "Bearer"; the type reported with the token is not used.
  async::Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override {
    auto token = co_await auth_.get_token();
    if (!token) co_return std::unexpected(token.error().display());
    co_return std::pair<std::string, std::string>("Authorization", "Bearer " + token->token_value);
  }
  // Only drops the cached token, so the next auth_header() call does the fetching and reports its
  // failure. A fixed token is not cached and stays the same.
  async::Task<std::expected<void, std::string>> refresh() override {
    auth_.clear_cached_token();
    co_return std::expected<void, std::string>{};
  }

private:
  azure_auth::AzureAuth auth_;
};

bool has_non_space(std::string_view s) { return !base::trim_whitespace(s, base::Whitespace::ascii).empty(); }

Result<http::ApiClient> client_for(std::string host, http::ApiAuth auth,
                                   const std::optional<provider_registry::ProviderTlsSettings>& tls) {
  auto client = http::ApiClient::create_origin_bound(std::move(host), std::move(auth), std::chrono::seconds(600), tls);
  if (!client) return fail(std::move(client.error()));
  return std::move(*client).with_auth_provider(provider_registry::session_id_header());
}

}  // namespace

Result<provider_registry::ProviderPtr> build_azure_foundry(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto configured_endpoint, provider_registry::required_param("AZURE_FOUNDRY_ENDPOINT"));
  auto api_version = provider_registry::readable_text("AZURE_FOUNDRY_API_VERSION", false);
  auto model = provider_registry::readable_text("AZURE_FOUNDRY_MODEL", false);
  // A model of blanks counts as absent, so the serverless check below refuses it.
  if (model && !has_non_space(*model)) model.reset();
  auto key = provider_registry::non_empty_text("AZURE_FOUNDRY_API_KEY", true);
  auto token = provider_registry::non_empty_text("AZURE_FOUNDRY_AD_TOKEN", true);

  // The token's audience follows the endpoint as written.
  const EndpointKind written_kind = endpoint_kind(configured_endpoint);
  const std::string resource(written_kind == EndpointKind::Maas ? kMachineLearningResource : kAzureAiResource);
  // A token wins over a key, so the key is sent as such only when it stands alone. With neither,
  // the Azure command-line tool supplies tokens.
  const bool static_key = key && !token;
  // Copied before the next statement moves `key` away; the per-route headers below still need the
  // text.
  const std::string key_text = key.value_or("");
  auto dynamic = std::make_shared<AzureFoundryAuth>(azure_auth::AzureAuth(std::move(key), std::move(token), resource));
  // `with_key` is what the route would use for a plain key; it is ignored when tokens are in use,
  // and each such client then holds the same `dynamic`.
  auto auth = [&](http::ApiAuth with_key) -> http::ApiAuth {
    if (static_key) return with_key;
    return http::HeaderProvider{dynamic};
  };

  std::string endpoint = configured_endpoint;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  // Judged again because trimming can change the kind: an endpoint ending in "/api/projects/" is a
  // project as written but no longer contains that text once its last slash is gone.
  const EndpointKind kind = endpoint_kind(endpoint);

  FoundryComponents parts;
  parts.endpoint = endpoint;
  parts.api_version = std::move(api_version);
  std::string chat_prefix = "openai/v1/";
  if (kind == EndpointKind::Maas) {
    if (!model) return fail("AZURE_FOUNDRY_MODEL is required for MaaS endpoints");
    parts.model = std::string(base::trim_whitespace(*model, base::Whitespace::ascii));
    chat_prefix = "v1/";
  }

  // For a plain key only: serverless endpoints take it as a bearer token, the others in an
  // "api-key" header.
  const http::ApiAuth chat_key = written_kind == EndpointKind::Maas ? http::ApiAuth(http::BearerToken{key_text})
                                                                     : http::ApiAuth(http::ApiKey{"api-key", key_text});
  TOVAN_TRY(auto chat_client, client_for(endpoint, auth(chat_key), tls));
  parts.chat = std::make_shared<openai_compatible::OpenAiCompatibleProvider>("azure_foundry", std::move(chat_client),
                                                                             chat_prefix);
  // For a serverless endpoint this block is skipped and both route pointers stay null.
  if (kind != EndpointKind::Maas) {
    TOVAN_TRY(auto responses_client, client_for(endpoint, auth(http::ApiKey{"api-key", key_text}), tls));
    openai::OpenAiSettings settings;
    settings.name = "azure_foundry";
    settings.base_path = "openai/v1/responses";
    parts.responses = std::make_shared<openai::OpenAiProvider>(std::move(responses_client), std::move(settings));

    const std::string root = endpoint.substr(0, endpoint.find("/api/projects/"));
    TOVAN_TRY(auto anthropic_bare, client_for(root + "/anthropic", auth(http::ApiKey{"x-api-key", key_text}), tls));
    auto anthropic_client = std::move(anthropic_bare).with_header("anthropic-version", "2023-06-01");
    if (!anthropic_client) return fail(std::move(anthropic_client.error()));
    anthropic::AnthropicSettings settings_a;
    settings_a.name = "azure_foundry";
    settings_a.options.prefix_mismatch_behavior = std::nullopt;
    parts.anthropic = std::make_shared<anthropic::AnthropicProvider>(std::move(*anthropic_client), std::move(settings_a));
  }
  // The deployments listing needs a client of its own, since those above were moved into their
  // routes. It is set for serverless endpoints too, as FoundryComponents promises.
  TOVAN_TRY(auto own_client, client_for(endpoint, auth(http::ApiKey{"api-key", key_text}), tls));
  parts.client = std::move(own_client);
  provider_registry::ProviderPtr p = std::make_shared<AzureFoundryProvider>(std::move(parts));
  return p;
}

// Credentials are not looked at, because a configuration without a key or token can still use the
// Azure command-line tool.
bool configured() {
  auto endpoint = provider_registry::readable_text("AZURE_FOUNDRY_ENDPOINT", false);
  if (!endpoint || !has_non_space(*endpoint)) return false;
  // Only a serverless endpoint names no models of its own.
  if (endpoint_kind(*endpoint) != EndpointKind::Maas) return true;
  auto model = provider_registry::readable_text("AZURE_FOUNDRY_MODEL", false);
  return model && has_non_space(*model);
}

}  // namespace tovan::azure_foundry
