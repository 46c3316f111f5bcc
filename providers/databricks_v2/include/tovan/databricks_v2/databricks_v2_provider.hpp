#pragma once
// The Databricks AI Gateway provider: the model name alone picks the API style, every
// request goes to that style's gateway path, models come from two paged catalogs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/databricks_auth/databricks_token_source.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::databricks_v2 {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

enum class ApiStyle { Responses, Anthropic, ChatCompletions };

// Three non-empty parts when cut at the first two dots ("main.default.model").
bool is_unity_catalog_name(std::string_view name);
ApiStyle api_style_for_model(std::string_view model);
// Not an embedding model by its name ("embedding", or a "gte"/"bge" token).
bool looks_like_chat_model(std::string_view name);

struct CatalogSource {
  std::string_view path;
  std::string_view list_key;
  std::string_view label;
  std::optional<std::string_view> name_prefix;
  std::optional<std::string_view> view;
};
inline constexpr CatalogSource kGatewayEndpoints{"api/ai-gateway/v2/endpoints", "endpoints", "AI Gateway endpoints",
                                                 std::nullopt, std::nullopt};
inline constexpr CatalogSource kModelServices{"api/2.1/unity-catalog/model-services", "model_services",
                                              "model services", "model-services/", "FULL"};

std::optional<std::string> catalog_model_name(const Json& entry, const CatalogSource& source);

struct DatabricksV2Settings {
  std::string host;
  databricks_auth::DatabricksAuth auth;
  provider::RetryConfig retry;
  std::shared_ptr<databricks_auth::TokenCache> token_cache;
  std::function<void()> secrets_invalidator;
  std::shared_ptr<const http::RequestDecorator> request_hook;  // run on every request
};

class DatabricksV2Provider : public provider::Provider {
public:
  DatabricksV2Provider(http::ApiClient client, DatabricksV2Settings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  // The client over the workspace with the token source installed, speaking with the
  // client TLS material of the program's settings.
  static std::expected<DatabricksV2Provider, std::string> create(DatabricksV2Settings settings,
                                                                 databricks_auth::OAuthFlow oauth_flow,
                                                                 databricks_auth::TokenReader token_reader,
                                                                 std::optional<http::TlsConfig> tls = std::nullopt);

  [[nodiscard]] std::string_view get_name() const override { return "databricks_v2"; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  [[nodiscard]] provider::RetryConfig retry_config() const override { return settings_.retry; }
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<>> refresh_credentials() override;

  Task<ProviderResult<std::vector<std::string>>> fetch_catalog(CatalogSource source);

private:
  http::ApiClient client_;
  DatabricksV2Settings settings_;
};

}  // namespace tovan::databricks_v2
