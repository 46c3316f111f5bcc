#pragma once
// The provider of one Databricks workspace: every model is a serving endpoint, requests
// go to the endpoint's invocation route, and models, model information and context
// limits come from the serving-endpoint API.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/databricks_auth/databricks_token_source.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::databricks {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

struct EndpointMetadata {
  std::string name;
  std::optional<std::string> served_model;
  std::optional<std::string> model_provider;
  bool supports_responses_api = false;
  bool reasoning = false;

  [[nodiscard]] provider::ModelInfo to_model_info() const;
  friend bool operator==(const EndpointMetadata&, const EndpointMetadata&) = default;
};

std::optional<EndpointMetadata> parse_endpoint_metadata(const Json& value);
// Contains "claude" (any case), or a name of the OpenAI reasoning families.
bool is_reasoning_model_name(std::string_view name);

// Absent or unparsable values give the defaults (3, 1000, 2.0, 30000).
provider::RetryConfig retry_config_from(const std::optional<std::string>& max_retries,
                                        const std::optional<std::string>& initial_interval_ms,
                                        const std::optional<std::string>& backoff_multiplier,
                                        const std::optional<std::string>& max_interval_ms);

struct DatabricksSettings {
  std::string host;
  databricks_auth::DatabricksAuth auth;
  std::optional<std::string> client_request_id;
  provider::RetryConfig retry;
  std::shared_ptr<databricks_auth::TokenCache> token_cache;
  std::function<void()> secrets_invalidator;
  std::function<std::optional<std::string>()> session_id_source;
  std::shared_ptr<const http::RequestDecorator> request_hook;  // run on every request
  std::uint8_t image_format = 0;  // 0: "image_url" parts; 1: "image" parts with a base64 source
};

class DatabricksProvider : public provider::Provider {
public:
  // `client` must authenticate through a token source sharing `settings.token_cache`.
  DatabricksProvider(http::ApiClient client, DatabricksSettings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  // The client over the workspace with the token source installed.
  static std::expected<DatabricksProvider, std::string> create(DatabricksSettings settings,
                                                               databricks_auth::OAuthFlow oauth_flow,
                                                               databricks_auth::TokenReader token_reader,
                                                               std::optional<http::TlsConfig> tls = std::nullopt);

  [[nodiscard]] std::string_view get_name() const override { return "databricks"; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  [[nodiscard]] provider::RetryConfig retry_config() const override { return settings_.retry; }
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<std::vector<provider::ModelInfo>>> fetch_recommended_models() override;
  Task<provider::ModelInfo> model_info(std::string model) override;
  Task<ProviderResult<std::vector<provider::ModelInfo>>> canonical_model_flags(bool allow_no_tools) override;
  Task<ProviderResult<>> refresh_credentials() override;

  Task<ProviderResult<EndpointMetadata>> resolve_endpoint_metadata(std::string model, bool retry_unavailable);
  // Model information, or the resolution's failure.
  Task<ProviderResult<provider::ModelInfo>> try_model_info(std::string model);

  [[nodiscard]] const DatabricksSettings& settings() const { return settings_; }

private:
  Task<std::optional<EndpointMetadata>> resolve_chain(std::string requested);

  http::ApiClient client_;
  DatabricksSettings settings_;
};

}  // namespace tovan::databricks
