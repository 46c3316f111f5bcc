#pragma once
// Tests on model names that decide how a request is built; nothing is looked up.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovan/provider/model_config.hpp"

namespace tovan::provider {

// o-series and GPT-5/GPT-6 names: "o3-mini", "openai/o4", "gpt-5.1", "azure-gpt-6-pro".
bool is_reasoning_model(std::string_view name);
// "grok-4.5", "grok-4.3" and "grok-3-mini" families (ASCII case ignored).
bool is_grok_reasoning_model(std::string_view name);

struct SplitName {
  std::string base;
  std::optional<std::string> effort;  // lower case
};
// A reasoning-family name ending in -none, -low, -medium, -high or -xhigh loses that
// suffix; every other name comes back whole.
SplitName split_effort_suffix(std::string_view name);

// The "reasoning_effort" word the model's family accepts for the effort, if any.
std::optional<std::string> supported_reasoning_effort(std::string_view model, ThinkingEffort effort);

}  // namespace tovan::provider
