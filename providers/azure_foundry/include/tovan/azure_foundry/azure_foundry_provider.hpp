#pragma once
// The provider of models deployed through Azure AI Foundry: a user names a deployment,
// the provider finds out which model runs behind it (a project's deployments listing,
// cached for a minute) and sends the turn over chat completions, the Responses API or
// Anthropic messages, whichever that model speaks.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/async/task.hpp"
#include "tovan/azure_foundry/deployment_catalog.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::azure_foundry {

using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

// The routes a construction put together; serverless endpoints have chat only.
struct FoundryComponents {
  std::shared_ptr<openai_compatible::OpenAiCompatibleProvider> chat;
  std::optional<http::ApiClient> client;  // deployments listing; always set
  std::shared_ptr<openai::OpenAiProvider> responses;
  std::shared_ptr<anthropic::AnthropicProvider> anthropic;
  std::string endpoint;  // without trailing "/"
  std::optional<std::string> api_version;
  std::optional<std::string> model;  // serverless endpoints only
};

enum class Route { Chat, Responses, Anthropic };

class AzureFoundryProvider : public provider::Provider {
public:
  explicit AzureFoundryProvider(FoundryComponents parts)
      : parts_(std::move(parts)), kind_(endpoint_kind(parts_.endpoint)), cache_(std::make_shared<Cache>()) {}

  [[nodiscard]] std::string_view get_name() const override { return "azure_foundry"; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<std::vector<provider::ModelInfo>>> fetch_recommended_models() override;
  Task<provider::ModelInfo> model_info(std::string model) override;
  [[nodiscard]] bool supports_cache_control() const override { return true; }
  Task<ProviderResult<>> refresh_credentials() override;

  [[nodiscard]] EndpointKind kind() const { return kind_; }
  // Which route a resolved model goes over.
  [[nodiscard]] Route route_for(ModelFamily family, std::string_view resolved_model) const;
  // What runs behind a deployment, from a listing at most a minute old; after a failed
  // listing `retry_after_failure` lists again at once. Never fails.
  Task<std::optional<DeploymentInfo>> resolve_deployment(std::string name, bool retry_after_failure);

private:
  struct Cache {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> fetched_at;
    std::map<std::string, DeploymentInfo> deployments;
    bool last_refresh_failed = false;
  };

  Task<ProviderResult<DeploymentListing>> listing() const;
  void store_deployments(std::map<std::string, DeploymentInfo> deployments, bool failed);

  FoundryComponents parts_;
  EndpointKind kind_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace tovan::azure_foundry
