/*
 * Decides from the model config and the catalog record whether a model thinks and in which mode,
 * and how many tokens it may spend on it.
 */
#include "tovan/wire_formats/thinking.hpp"

#include <algorithm>

#include "tovan/provider/model_info.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

ThinkingType thinking_type(std::string_view provider_name, const ModelConfig& config) {
  const auto record = canonical_catalog().lookup_canonical_model(provider_name, config.model_name);
  // An explicit setting in the config beats the catalog; a model without a record or without a
  // reasoning flag counts as not thinking.
  const bool thinks = config.reasoning ? *config.reasoning : (record && record->reasoning.value_or(false));
  if (!thinks) return ThinkingType::Disabled;
  const auto mode = record ? record->thinking_mode : std::nullopt;
  // This has to come before the effort check, so that an effort of Off does not disable a model
  // whose thinking is always on.
  if (mode == ThinkingMode::AlwaysOnAdaptive) return ThinkingType::Adaptive;
  const auto effort = config.thinking_effort();
  if (effort == ThinkingEffort::Off) return ThinkingType::Disabled;
  // A budget without an effort is enough to turn thinking on.
  if (!effort && !config.request_param_i32("budget_tokens")) return ThinkingType::Disabled;
  return mode == ThinkingMode::Adaptive ? ThinkingType::Adaptive : ThinkingType::Enabled;
}

std::uint32_t thinking_budget_tokens(const ModelConfig& config) {
  if (auto budget = config.request_param_i32("budget_tokens")) {
    // Small budgets are raised, so 500 becomes 1024, and a negative number cannot wrap around in
    // the unsigned cast.
    return static_cast<std::uint32_t>(std::max<std::int32_t>(*budget, 1024));
  }
  const auto effort = config.thinking_effort();
  if (!effort) return 16000;
  switch (*effort) {
    case ThinkingEffort::Off: return 1024;
    case ThinkingEffort::Low: return 4000;
    case ThinkingEffort::Medium: return 10000;
    case ThinkingEffort::High: return 16000;
    case ThinkingEffort::Max: return 32000;
  }
  return 16000;
}

}  // namespace tovan::wire_formats
