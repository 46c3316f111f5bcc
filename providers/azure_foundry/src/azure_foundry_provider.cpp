#include "tovan/azure_foundry/azure_foundry_provider.hpp"

#include "tovan/base/try.hpp"
#include "tovan/openai/responses_turn.hpp"
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::azure_foundry {

using provider::MessageStreamPtr;
using provider::ProviderError;

namespace {

constexpr auto kCacheLifetime = std::chrono::seconds(60);

}  // namespace

Route AzureFoundryProvider::route_for(ModelFamily family, std::string_view resolved_model) const {
  if (family == ModelFamily::Anthropic && parts_.anthropic) return Route::Anthropic;
  if (family == ModelFamily::OpenAi && parts_.responses && provider::is_reasoning_model(resolved_model)) {
    return Route::Responses;
  }
  return Route::Chat;
}

Task<ProviderResult<DeploymentListing>> AzureFoundryProvider::listing() const {
  co_return co_await list_deployments(*parts_.client, parts_.api_version.value_or("v1"));
}

void AzureFoundryProvider::store_deployments(std::map<std::string, DeploymentInfo> deployments, bool failed) {
  std::lock_guard lock(cache_->mutex);
  cache_->deployments = std::move(deployments);
  cache_->fetched_at = std::chrono::steady_clock::now();
  cache_->last_refresh_failed = failed;
}

Task<std::optional<DeploymentInfo>> AzureFoundryProvider::resolve_deployment(std::string name,
                                                                             bool retry_after_failure) {
  {
    std::lock_guard lock(cache_->mutex);
    const auto now = std::chrono::steady_clock::now();
    // A clock that went backwards counts as fresh.
    const bool fresh = cache_->fetched_at && now - *cache_->fetched_at < kCacheLifetime;
    if (fresh && !(retry_after_failure && cache_->last_refresh_failed)) {
      auto it = cache_->deployments.find(name);
      if (it == cache_->deployments.end()) co_return std::nullopt;
      co_return it->second;
    }
  }
  // The lock is not held while listing; the later replacement wins.
  auto listed = co_await listing();
  std::map<std::string, DeploymentInfo> deployments;
  const bool failed = !listed;
  if (listed) deployments = std::move(listed->deployments);
  std::optional<DeploymentInfo> found;
  if (auto it = deployments.find(name); it != deployments.end()) found = it->second;
  store_deployments(std::move(deployments), failed);
  co_return found;
}

Task<ProviderResult<MessageStreamPtr>> AzureFoundryProvider::stream(const ModelConfig& config, std::string system,
                                                                    std::vector<conversation::Message> messages,
                                                                    std::vector<provider::ToolDefinition> tools) {
  ModelConfig effective = config;
  if (parts_.model) effective.model_name = *parts_.model;
  const std::string deployment = effective.model_name;

  std::string resolved = deployment;
  ModelFamily family = model_family(deployment);
  if (kind_ == EndpointKind::Project) {
    if (auto info = co_await resolve_deployment(deployment, true)) {
      resolved = info->model;
      family = info->family;
    }
  }
  const Route route = route_for(family, resolved);

  ModelConfig request = effective;
  request.model_name = resolved;
  request = provider::with_catalog_limits(std::move(request), "azure_foundry");

  switch (route) {
    case Route::Responses:
      co_return co_await openai::parse_response(*parts_.responses, request, deployment, resolved, std::move(system),
                                                std::move(messages), std::move(tools));
    case Route::Anthropic:
      co_return co_await parts_.anthropic->stream_with_model(request, deployment, std::move(system), std::move(messages),
                                                             std::move(tools));
    case Route::Chat: break;
  }
  co_return co_await parts_.chat->request_stream_for_model(request, deployment, resolved, std::move(system),
                                                           std::move(messages), std::move(tools));
}

Task<provider::ModelInfo> AzureFoundryProvider::model_info(std::string model) {
  std::string resolved = model;
  if (parts_.model) {
    resolved = *parts_.model;
  } else if (kind_ == EndpointKind::Project) {
    if (auto info = co_await resolve_deployment(model, false)) resolved = info->model;
  }
  co_return deployment_model_info(model, resolved);
}

Task<std::uint64_t> AzureFoundryProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  auto info = co_await model_info(model);
  if (info.context_limit && *info.context_limit > 0) co_return *info.context_limit;
  if (auto record = provider::canonical_catalog().lookup_canonical_model("azure_foundry", model);
      record && record->context_limit) {
    co_return *record->context_limit;
  }
  co_return provider::kDefaultContextLimit;
}

Task<ProviderResult<std::vector<std::string>>> AzureFoundryProvider::fetch_supported_models() {
  if (parts_.model) co_return std::vector<std::string>{*parts_.model};
  if (kind_ != EndpointKind::Project) co_return builtin_models();
  TOVAN_CO_TRY(auto listed, co_await listing());
  store_deployments(std::move(listed.deployments), false);
  co_return std::move(listed.names);
}

Task<ProviderResult<std::vector<provider::ModelInfo>>> AzureFoundryProvider::fetch_recommended_models() {
  std::vector<provider::ModelInfo> out;
  if (parts_.model) {
    out.push_back(deployment_model_info(*parts_.model, *parts_.model));
    co_return out;
  }
  if (kind_ != EndpointKind::Project) {
    for (const auto& name : builtin_models()) out.push_back(deployment_model_info(name, name));
    co_return out;
  }
  TOVAN_CO_TRY(auto listed, co_await listing());
  for (const auto& name : listed.names) out.push_back(deployment_model_info(name, listed.deployments.at(name).model));
  store_deployments(std::move(listed.deployments), false);
  co_return out;
}

Task<ProviderResult<>> AzureFoundryProvider::refresh_credentials() {
  auto r = co_await parts_.chat->refresh_credentials();
  if (!r) co_return std::unexpected(ProviderError::authentication(r.error().details));
  co_return ProviderResult<>{};
}

}  // namespace tovan::azure_foundry
