#pragma once
// What a caller hands to Agent::reply for one reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovan::agent {

// A recipe's check that its work succeeded: a shell command that must exit with 0.
struct SuccessCheck {
  std::string command;
};

// A recipe's retry settings.
struct RecipeRetryConfig {
  std::uint32_t max_retries = 0;
  std::vector<SuccessCheck> checks;
  std::optional<std::string> on_failure;  // a command line run after failed checks
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::uint64_t> on_failure_timeout_seconds;
};

struct SessionConfig {
  std::string id;
  std::optional<std::string> schedule_id;
  std::optional<std::uint32_t> max_turns;
  std::optional<RecipeRetryConfig> retry_config;
};

}  // namespace tovan::agent
