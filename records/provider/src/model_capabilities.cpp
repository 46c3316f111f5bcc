/*
 * Works out a model's settings, limits and prices from its name, its config and the listed
 * figures. A thinking effort, token limit or capability flag already set in the config wins; the
 * name's suffix and the catalog only fill gaps. Prices depend on the kind of provider as well as
 * on the listing.
 */
#include "tovan/provider/model_capabilities.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "tovan/conversation/model_names.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::provider {

namespace {

ThinkingEffort effort_of(conversation::EffortWord word) {
  switch (word) {
    case conversation::EffortWord::None: return ThinkingEffort::Off;
    case conversation::EffortWord::Low: return ThinkingEffort::Low;
    case conversation::EffortWord::Medium: return ThinkingEffort::Medium;
    case conversation::EffortWord::High: return ThinkingEffort::High;
    case conversation::EffortWord::XHigh: return ThinkingEffort::Max;
  }
  return ThinkingEffort::Medium;
}

}  // namespace

void apply_effort_suffix(ModelConfig& config) {
  auto suffix = conversation::effort_suffix_of(config.model_name);
  if (!suffix) {
    return;
  }
  // The suffix leaves the name even when a thinking_effort is already set; in that case its effort
  // is simply dropped.
  config.model_name = std::move(suffix->base);
  // Parameters that are not a JSON object cannot take a key, so they are replaced by an empty
  // object.
  if (!config.request_params || !config.request_params->is_object()) {
    config.request_params = Json::object();
  }
  if (!config.request_params->contains("thinking_effort")) {
    (*config.request_params)["thinking_effort"] = to_string(effort_of(suffix->effort));
  }
}

bool is_reasoning_model(const ModelConfig& config) {
  // An explicit false counts too: the name is consulted only when the config says nothing.
  if (config.reasoning) {
    return *config.reasoning;
  }
  return conversation::is_reasoning_model_name(config.model_name);
}

MessageStreamPtr single_message_stream(conversation::Message message, ProviderUsage usage) {
  std::vector<std::expected<StreamItem, ProviderError>> items;
  items.emplace_back(StreamItem{std::move(message), std::move(usage)});
  return stream_of(std::move(items));
}

// The match is exact, upper and lower case included.
bool is_reseller_provider(std::string_view provider) {
  for (std::string_view reseller : {"azure", "tetrate", "bedrock", "databricks", "databricks_v2", "azure_foundry"}) {
    if (provider == reseller) {
      return true;
    }
  }
  return false;
}

ModelPrices prices_for_provider(std::string_view provider, const ModelPrices& listed,
                                const std::function<std::optional<ModelPrices>()>& provider_pricing) {
  if (provider == "local" || provider == "ollama") {
    return ModelPrices{};
  }
  // A listed price of zero counts as missing.
  const auto usable = [](const std::optional<double>& price) { return price && *price != 0; };
  // For a reseller, one unusable price drops the whole listing: input 3 with output 0 takes both
  // from provider_pricing, or default prices when that has none. The callback runs in this case
  // only.
  if (is_reseller_provider(provider) && !(usable(listed.input) && usable(listed.output))) {
    return provider_pricing().value_or(ModelPrices{});
  }
  return listed;
}

namespace context_limit {

// An exact name wins; otherwise ASCII case is ignored, and an ambiguous match gives nothing. With
// "Foo" at 1 and "FOO" at 2, "Foo" gives 1 but "foo" gives nullopt.
std::optional<std::uint64_t> limit_for_model(const std::map<std::string, std::uint64_t>& limits,
                                             std::string_view model_name) {
  if (auto it = limits.find(std::string(model_name)); it != limits.end()) {
    return it->second;
  }
  const auto folded = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(x) == lower(y);
           });
  };
  std::optional<std::uint64_t> found;
  for (const auto& [name, limit] : limits) {
    if (folded(name, model_name)) {
      if (found) {
        return std::nullopt;
      }
      found = limit;
    }
  }
  return found;
}

}  // namespace context_limit

ModelConfig with_catalog_limits(ModelConfig model, std::string_view provider_name, const CanonicalCatalog& catalog) {
  // The full name is tried first, so a catalogued model whose own name ends like an effort suffix
  // is found as itself. The base name serves the lookup only; the model keeps its name.
  auto found = catalog.lookup_canonical_model(provider_name, model.model_name);
  if (!found) {
    auto split = split_effort_suffix(model.model_name);
    if (split.effort) found = catalog.lookup_canonical_model(provider_name, split.base);
  }
  if (!found) return model;
  // The output limit is taken only when it is below the context limit and fits the signed 32-bit
  // field: 8192 of 200000 is taken, while 8192 of 8192 leaves max_tokens unset.
  if (!model.max_tokens && found->output_limit && found->context_limit &&
      *found->output_limit < *found->context_limit &&
      *found->output_limit <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    model.max_tokens = static_cast<std::int32_t>(*found->output_limit);
  }
  if (!model.reasoning) model.reasoning = found->reasoning;
  if (!model.supports_vision) model.supports_vision = found->image_input;
  return model;
}

}  // namespace tovan::provider
