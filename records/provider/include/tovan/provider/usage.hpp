#pragma once
// Token counts a provider reports, and the closing record of a provider stream.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/conversation/usage.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::provider {

using conversation::Usage;

// {"input_tokens":..,"output_tokens":..,"total_tokens":..,"cache_read_input_tokens":..,
//  "cache_write_input_tokens":..}, absent counts as null.
Json usage_to_json(const Usage& usage);

enum class UsageCostSource { ProviderReported, Estimated };

// Timing of one provider answer, in whole milliseconds from the start of the request.
struct UsageTiming {
  std::optional<std::uint64_t> time_to_first_token_ms;
  std::optional<std::uint64_t> elapsed_ms;

  friend bool operator==(const UsageTiming&, const UsageTiming&) = default;
};

struct ProviderUsage {
  std::string model;
  Usage usage;
  std::optional<double> cost;
  std::optional<UsageCostSource> cost_source;
  std::optional<std::vector<std::string>> finish_reasons;
  std::optional<std::string> response_id;
  std::optional<Json> metadata;
  std::optional<UsageTiming> timing;

  friend bool operator==(const ProviderUsage&, const ProviderUsage&) = default;
};

}  // namespace tovan::provider
