/*
 * Maps events to their written names and back through one table indexed by the enum's value.
 */
#include "tovan/hooks/hook_event.hpp"

#include <array>

namespace tovan::hooks {

namespace {
// Must keep the order of HookEvent. A forgotten name would shift the ones after it and leave an
// empty last entry.
constexpr std::array<std::string_view, kHookEventCount> kNames = {
    "PreToolUse",     "PreToolUseResult", "PostToolUse",          "PostToolUseFailure",
    "SessionStart",   "SessionEnd",       "UserPromptSubmit",     "BeforeReadFile",
    "AfterFileEdit",  "BeforeShellExecution", "AfterShellExecution", "Stop"};
}  // namespace

std::string_view hook_event_name(HookEvent event) { return kNames.at(static_cast<std::size_t>(event)); }

std::optional<HookEvent> hook_event_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) {
      return static_cast<HookEvent>(i);
    }
  }
  return std::nullopt;
}

}  // namespace tovan::hooks
