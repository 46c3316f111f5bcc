#pragma once
// Maps the model names providers use ("claude-sonnet-4-5-20250929", "databricks-claude-
// sonnet-4-5") onto the ids of catalog records ("anthropic/claude-sonnet-4.5").

#include <optional>
#include <string>
#include <string_view>

namespace tovan::canonical {

class CanonicalModelRegistry;

namespace name_builder {

// The record id the pair maps to, or none.
std::optional<std::string> map_to_canonical_model(std::string_view provider_name, std::string_view model_name,
                                                  const CanonicalModelRegistry& registry);
// The catalog provider key of a provider name ("xai" is "x-ai"); other names are their own key.
std::string map_provider_name(std::string_view provider_name);
// Providers that resell other vendors' models: their own entries are tried last.
bool is_aggregator_provider(std::string_view provider_name);
// Version dashes joined ("-4-5" is "-4.5") and date, "-latest" and "-bedrock" suffixes removed.
std::string normalize_model_name(std::string_view model_name);
// The catalog vendor key the name points to ("deepseek-r1-distill-llama" is "meta-llama").
std::optional<std::string> infer_vendor(std::string_view model_name);

}  // namespace name_builder
}  // namespace tovan::canonical
