#include "tovan/azure_openai/azure_openai_constructor.hpp"

#include <cctype>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/azure_auth/azure_auth.hpp"
#include "tovan/base/try.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::azure_openai {
namespace {

constexpr std::string_view kCognitiveServices = "https://cognitiveservices.azure.com";
constexpr std::string_view kDefaultApiVersion = "2024-10-21";

// Every credential kind goes through here, the API key included.
class AzureOpenAiAuth final : public http::AuthHeaderProvider {
public:
  explicit AzureOpenAiAuth(azure_auth::AzureAuth auth) : auth_(std::move(auth)) {}

  async::Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override {
    auto token = co_await auth_.get_token();
    if (!token) co_return std::unexpected("Failed to get authentication token: " + token.error().display());
    if (auth_.kind() == azure_auth::CredentialKind::ApiKey) {
      co_return std::pair<std::string, std::string>("api-key", std::move(token->token_value));
    }
    co_return std::pair<std::string, std::string>("Authorization", "Bearer " + token->token_value);
  }

private:
  azure_auth::AzureAuth auth_;
};

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Endpoints of the versionless "/v1" API take no "api-version".
std::optional<std::string> derived_api_version(const std::string& endpoint) {
  const std::string trimmed = without_trailing_slashes(endpoint);
  if (trimmed.ends_with("/v1") || endpoint.find("/v1/") != std::string::npos) return std::nullopt;
  return std::string(kDefaultApiVersion);
}

// The name goes into the path as it is; only bytes a URL path cannot carry (a space,
// say) are percent-encoded, as a URL parser would.
std::string path_text(std::string_view name) {
  constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/%";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) != 0 || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

Result<provider_registry::ProviderPtr> build_azure_openai(std::optional<provider_registry::ProviderTlsSettings> tls) {
  TOVAN_TRY(auto endpoint, provider_registry::required_param("AZURE_OPENAI_ENDPOINT"));
  TOVAN_TRY(auto deployment, provider_registry::required_param("AZURE_OPENAI_DEPLOYMENT_NAME"));
  auto version = provider_registry::readable_text("AZURE_OPENAI_API_VERSION", false);
  if (!version) version = derived_api_version(endpoint);
  azure_auth::AzureAuth auth(provider_registry::non_empty_text("AZURE_OPENAI_API_KEY", true), provider_registry::non_empty_text("AZURE_OPENAI_AD_TOKEN", true),
                             std::string(kCognitiveServices));
  auto client = http::ApiClient::create(without_trailing_slashes(endpoint) + "/openai",
                                        http::HeaderProvider{std::make_shared<AzureOpenAiAuth>(std::move(auth))},
                                        std::chrono::seconds(600), std::move(tls));
  if (!client) return fail(std::move(client.error()));
  http::ApiClient ready = std::move(*client).with_auth_provider(provider_registry::session_id_header());
  if (version) ready = std::move(ready).with_query_params({{"api-version", *version}});
  provider_registry::ProviderPtr p = std::make_shared<openai_compatible::OpenAiCompatibleProvider>(
      "azure_openai", std::move(ready), "deployments/" + path_text(deployment) + "/");
  return p;
}

}  // namespace tovan::azure_openai
