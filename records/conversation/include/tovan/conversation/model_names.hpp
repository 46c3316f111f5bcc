#pragma once
// Decisions on model names that the provider framework's model configuration builds on:
// a trailing effort word, and whether a name is a reasoning model.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::conversation {

// The effort words in the order of the effort levels off, low, medium, high, max.
enum class EffortWord { None, Low, Medium, High, XHigh };

struct EffortSuffix {
  std::string base;  // the name without its last "-" piece
  EffortWord effort;
};

// The name split at its last "-" when that piece is exactly one of "none", "low",
// "medium", "high" or "xhigh" (lower case) and the name is of the reasoning family or a
// Grok effort model; none otherwise.
std::optional<EffortSuffix> effort_suffix_of(std::string_view model_name);

// "grok-4.5", "grok-4.3" or "grok-3-mini" at the start, ignoring ASCII case.
bool is_grok_effort_model(std::string_view model_name);

// The name rules of the reasoning decision, used when the configuration gives no
// explicit answer.
bool is_reasoning_model_name(std::string_view model_name);

}  // namespace tovan::conversation
