#pragma once
// What a model's name and settings say about it: a trailing effort word moved into the
// request parameters, and whether the model reasons before answering.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::provider {

// "o3-high" becomes "o3" with request parameter thinking_effort "high" (kept when
// already set). Only reasoning-family and Grok effort names lose a lower-case effort
// word ("none", "low", "medium", "high", "xhigh"); every other name stays.
void apply_effort_suffix(ModelConfig& config);

// The explicit `reasoning` flag when set, else the name rules.
[[nodiscard]] bool is_reasoning_model(const ModelConfig& config);

// What the catalog knows of the model (looked up a second time without an effort suffix):
// max_tokens when absent and the catalog's output limit is below its context limit,
// reasoning and supports_vision when unknown. An unknown model leaves the record as it is.
[[nodiscard]] ModelConfig with_catalog_limits(ModelConfig model, std::string_view provider_name,
                                                const CanonicalCatalog& catalog = canonical_catalog());

// A reply that came in one piece as a stream of that one item.
MessageStreamPtr single_message_stream(conversation::Message message, ProviderUsage usage);

// Per-token prices of a canonical model record.
struct ModelPrices {
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
  friend bool operator==(const ModelPrices&, const ModelPrices&) = default;
};

// Providers that resell other vendors' models: "azure", "tetrate", "bedrock",
// "databricks", "databricks_v2", "azure_foundry".
bool is_reseller_provider(std::string_view provider);

// The prices a provider charges for a canonical model: none for "local" and "ollama"; for
// a reseller whose listed input or output price is missing or zero, its own pricing
// (all four, or none when it has none); the listed prices otherwise.
ModelPrices prices_for_provider(std::string_view provider, const ModelPrices& listed,
                                const std::function<std::optional<ModelPrices>()>& provider_pricing);

namespace context_limit {

// The limit of a table of known limits: the exact name first, else the one key equal to
// it under ASCII case folding (two such keys are ambiguous and give none).
std::optional<std::uint64_t> limit_for_model(const std::map<std::string, std::uint64_t>& limits,
                                             std::string_view model_name);

}  // namespace context_limit

}  // namespace tovan::provider
