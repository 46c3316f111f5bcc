#pragma once
// Back-off settings of one provider and the decisions of the retry loop.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "tovan/provider/provider_error.hpp"

namespace tovan::provider {

struct RetryConfig {
  std::uint64_t max_retries = 3;
  std::uint64_t initial_interval_ms = 1000;
  double backoff_multiplier = 2.0;
  std::uint64_t max_interval_ms = 30000;
  // When set, RequestFailed is never retried.
  bool transient_only = false;

  // Zero for attempt 0; else initial × multiplier^(attempt−1), capped, then jittered
  // into [0.8, 1.2) of that.
  [[nodiscard]] std::chrono::milliseconds delay_for_attempt(std::uint64_t attempt) const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// Rejected replays of thinking blocks: retrying the same request cannot succeed.
bool is_thinking_replay_error(std::string_view text);
bool should_retry(const ProviderError& error, bool transient_only);

}  // namespace tovan::provider
