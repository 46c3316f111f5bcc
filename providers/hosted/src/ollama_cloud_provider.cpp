/*
 * Hands chat to an inner provider and answers questions about models from configured entries or
 * the service's native API. Context limits are looked up in order of cost: the caller's value, the
 * configured entries, the cache, the network, and last the general lookup. Model lists come from
 * tag_models, which keeps its first successful answer. Each cache has its own mutex: a plain one
 * for short map access and an async one that may be held while a request runs.
 */
#include "tovan/hosted/ollama_cloud_provider.hpp"

#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/hosted/log_target.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/ollama/ollama_provider.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

constexpr auto kDiscoveryLimit = std::chrono::seconds(5);
constexpr std::string_view kLengthSuffix = ".context_length";

}  // namespace

// Members that match the suffix but hold no unsigned integer are passed over and the search goes
// on. {"x.block_count": 32, "x.context_length": 8192} gives 8192.
std::optional<std::uint64_t> ollama_context_length(const Json& show_answer) {
  if (!show_answer.is_object()) return std::nullopt;
  auto info = show_answer.find("model_info");
  if (info == show_answer.end() || !info->is_object()) return std::nullopt;
  // The members in the order of the answer: Json keeps insertion order.
  for (const auto& [key, value] : info->items()) {
    if (key.ends_with(kLengthSuffix) && value.is_number_unsigned()) return value.get<std::uint64_t>();
  }
  return std::nullopt;
}

Task<ProviderResult<provider::MessageStreamPtr>> OllamaCloudProvider::stream(const provider::ModelConfig& config,
                                                                             std::string system,
                                                                             std::vector<conversation::Message> messages,
                                                                             std::vector<provider::ToolDefinition> tools) {
  co_return co_await inner_->stream(config, std::move(system), std::move(messages), std::move(tools));
}

// Every kind of failure, from transport to an unexpected body, becomes nullopt, so the caller has
// a single case to handle.
Task<std::optional<std::uint64_t>> OllamaCloudProvider::discover_context_length(std::string model) {
  Json body = Json::object();
  body["model"] = model;
  auto response = co_await native_.api_post(native_.request("api/show").with_deadline(), body);
  if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
  auto text = co_await http::read_body_with_deadline(*response, http::kMaxResponseBodyBytes);
  if (!text) co_return std::nullopt;
  auto json = Json::parse(*text, nullptr, false);
  if (json.is_discarded()) co_return std::nullopt;
  co_return ollama_context_length(json);
}

Task<std::uint64_t> OllamaCloudProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  std::map<std::string, std::uint64_t> table;
  if (models_) {
    for (const auto& m : *models_) {
      // Entries without a limit are left out, so those models go on to discovery. For a repeated
      // name the last limit counts.
      if (m.context_limit) table.insert_or_assign(m.name, *m.context_limit);
    }
  }
  if (auto l = provider::limit_for_model(table, model)) co_return *l;

  // The outer optional tells whether the model was asked about before, the inner one whether that
  // gave a limit. A single optional would confuse a remembered failure with a first call.
  std::optional<std::optional<std::uint64_t>> cached;
  {
    // Released at the end of the block, before the co_await below: a std::mutex must be unlocked
    // by the thread that locked it, and a coroutine may resume on another.
    std::lock_guard lock(cache_mutex_);
    if (auto it = context_limit_cache_.find(model); it != context_limit_cache_.end()) cached = it->second;
  }
  std::optional<std::uint64_t> discovered;
  if (cached) {
    discovered = *cached;
  } else {
    auto timed = async::with_timeout(discover_context_length(model), kDiscoveryLimit);
    auto outcome = co_await std::move(timed);
    if (outcome) discovered = *outcome;
    std::lock_guard lock(cache_mutex_);
    // A timeout or failure is stored as well, so later calls for this model go straight to the
    // fallback instead of waiting up to five seconds again.
    context_limit_cache_.insert_or_assign(model, discovered);
  }
  // A discovered 0 is treated as no answer.
  if (discovered && *discovered > 0) co_return *discovered;
  co_return provider::resolve_context_limit("ollama_cloud", model, std::nullopt, {});
}

Task<ProviderResult<std::vector<std::string>>> OllamaCloudProvider::tag_models() {
  auto guard = co_await tags_mutex_.lock();
  if (tags_) co_return *tags_;
  auto listed = co_await ollama::list_tag_models(native_);
  // Only a success is kept, even an empty list; after an error the next caller asks again.
  if (listed) tags_ = *listed;
  co_return listed;
}

Task<ProviderResult<std::vector<std::string>>> OllamaCloudProvider::fetch_supported_models() {
  std::vector<std::string> static_names;
  if (models_) {
    for (const auto& m : *models_) static_names.push_back(m.name);
  }
  // Without configured models the service is the only source, so dynamic_models_ is not consulted
  // and an error is returned as it is.
  if (!models_) co_return co_await tag_models();
  if (!dynamic_models_) co_return static_names;
  auto tags = co_await tag_models();
  // Only a missing endpoint falls back to the configured names; other errors reach the caller.
  // When the service does answer, its list replaces the configured one and is not merged with it.
  if (!tags && tags.error().kind == provider::ProviderErrorKind::EndpointNotFound) {
    provider::log_event(provider::LogLevel::Debug, kOllamaCloudLogTarget,
                        "Ollama api/tags not available for provider '" + std::string(get_name()) +
                            "', using static model list");
    co_return static_names;
  }
  co_return tags;
}

}  // namespace tovan::hosted
