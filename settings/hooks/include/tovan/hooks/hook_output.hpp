#pragma once
// What one hook command printed, and how that becomes a verdict.

#include <cstdint>
#include <string>
#include <vector>

#include "tovan/hooks/hook_context.hpp"
#include "tovan/hooks/hook_rules.hpp"

namespace tovan::hooks {

struct HookCommandOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::int32_t exit_code = 0;
  bool payload_delivered = true;
};

struct HookVerdict {
  enum class Kind { Allow, Deny, Failure };
  Kind kind = Kind::Allow;
  std::string text;  // the deny reason or the failure message
  static HookVerdict allow() { return {Kind::Allow, {}}; }
  static HookVerdict deny(std::string reason) { return {Kind::Deny, std::move(reason)}; }
  static HookVerdict failure(std::string message) { return {Kind::Failure, std::move(message)}; }
  friend bool operator==(const HookVerdict&, const HookVerdict&) = default;
};

inline constexpr std::string_view kDefaultDenyReason = "denied by plugin hook";

[[nodiscard]] HookVerdict interpret_hook_output(const HookCommandOutput& output);

// The selected commands of an event, rule order then command order.
struct SelectedCommand {
  const HookRule* rule;
  const CommandAction* action;
};

// The decision when the payload cannot be written.
[[nodiscard]] HookDecision payload_failure_verdict(const std::vector<SelectedCommand>& selected, HookEvent event);

// Text decoded with invalid sequences replaced, trimmed of Unicode white space.
[[nodiscard]] std::string lossy_trimmed(std::string_view bytes);

}  // namespace tovan::hooks
