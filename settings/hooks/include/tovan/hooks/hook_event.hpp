#pragma once
// The agent events that plugins can attach commands to, with their written names.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovan::hooks {

enum class HookEvent {
  PreToolUse,
  PreToolUseResult,
  PostToolUse,
  PostToolUseFailure,
  SessionStart,
  SessionEnd,
  UserPromptSubmit,
  BeforeReadFile,
  AfterFileEdit,
  BeforeShellExecution,
  AfterShellExecution,
  Stop,
};

inline constexpr std::size_t kHookEventCount = 12;

[[nodiscard]] std::string_view hook_event_name(HookEvent event);
// Exact, case-sensitive; none for any other text.
[[nodiscard]] std::optional<HookEvent> hook_event_from_name(std::string_view name);

}  // namespace tovan::hooks
