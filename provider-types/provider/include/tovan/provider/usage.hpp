#pragma once
// Token counts a provider reports, and the closing record of a provider stream.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/provider/json.hpp"

namespace tovan::provider {

struct Usage {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
  std::optional<std::int32_t> cache_write_input_tokens;

  friend bool operator==(const Usage&, const Usage&) = default;
};

// {"input_tokens":..,"output_tokens":..,"total_tokens":..,"cache_read_input_tokens":..,
//  "cache_write_input_tokens":..}, absent counts as null.
Json to_json(const Usage& usage);

enum class UsageCostSource { ProviderReported, Estimated };

struct ProviderUsage {
  std::string model;
  Usage usage;
  std::optional<double> cost;
  std::optional<UsageCostSource> cost_source;
  std::optional<std::vector<std::string>> finish_reasons;
  std::optional<std::string> response_id;
  std::optional<Json> metadata;

  friend bool operator==(const ProviderUsage&, const ProviderUsage&) = default;
};

}  // namespace tovan::provider
