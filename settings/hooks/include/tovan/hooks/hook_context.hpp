#pragma once
// The payload a hook command reads on its standard input, and the decision records of
// the two events that may stop the agent.

#include <optional>
#include <string>

#include <tovan/base/error.hpp>
#include <tovan/json/document.hpp>

#include "tovan/hooks/hook_event.hpp"

namespace tovan::hooks {

enum class HookCause { PolicyDenial, HookFailure };
[[nodiscard]] std::string_view hook_cause_text(HookCause cause);  // "policy_denial", "hook_failure"

struct HookDenial {
  std::string reason;
  std::string blocked_by;  // the plugin of the refusing rule
  friend bool operator==(const HookDenial&, const HookDenial&) = default;
};

struct HookDecision {
  std::optional<HookDenial> denial;
  bool policy_evaluated = false;  // some command refused or exited 0
  std::optional<HookCause> cause;
  friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

struct HookContext {
  HookEvent event = HookEvent::Stop;
  std::string session_id;
  std::optional<std::string> matcher_context;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;
  std::optional<Json> tool_input;
  std::optional<Json> tool_output;
  std::optional<std::string> message;
  std::optional<std::string> last_assistant_message;
  std::optional<std::string> working_dir;
  std::optional<std::string> decision;  // "allow" or "deny"
  std::optional<bool> policy_evaluated;
  std::optional<std::string> blocked_by;
  std::optional<std::string> reason;
  // Written only in the decision announcement.
  std::optional<HookCause> cause;

  static HookContext make(HookEvent event, std::string session_id);
  // Sets message; the matcher text too when there is none yet.
  HookContext with_message(std::string text) &&;
  // Sets the tool and makes its name the matcher text.
  HookContext with_tool(std::string name, std::optional<Json> input) &&;
  HookContext with_tool_call_id(std::string id) &&;
  // Fills the decision fields from a decision.
  HookContext with_decision(const HookDecision& decision) &&;
};

// Compact JSON in field order: event, session_id, matcher_context (null when absent),
// then the present ones; `cause` only when `with_cause`. Fails on text that is not UTF-8.
[[nodiscard]] Result<std::string> serialize_context(const HookContext& context, bool with_cause = false);

}  // namespace tovan::hooks
