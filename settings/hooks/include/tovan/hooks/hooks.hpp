#pragma once
// Firing an agent event at its hook commands, and the decisions of the events that may
// stop the agent (a tool call, the end of a reply). Commands of one event run one after
// another inside the caller's task; nothing here fails: problems are logged.
//
//   auto decision = co_await Hooks::run_tool_call_hooks(rules, HookEvent::PreToolUse, context);

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/json/document.hpp>

#include "tovan/hooks/hook_context.hpp"
#include "tovan/hooks/hook_output.hpp"
#include "tovan/hooks/hook_rules.hpp"

namespace tovan::hooks {

struct Hooks {
  // The (rule, command) pairs an occurrence selects, in rule order then command order.
  static std::vector<SelectedCommand> matching_commands(const HookRules& rules, HookEvent event,
                                                        const HookContext& context);
  // Runs the commands for their effects; their output is not read.
  static async::Task<void> emit(const HookRules& rules, HookEvent event, HookContext context);
  // The decision of a deciding event; the first refusal ends the evaluation.
  static async::Task<HookDecision> run_tool_call_hooks(const HookRules& rules, HookEvent event,
                                                       HookContext context);
  static async::Task<HookDecision> run_stop_hooks(const HookRules& rules, std::string session_id,
                                                  std::string last_assistant_message,
                                                  std::optional<std::string> working_dir);
  // Announces a tool-call decision (payload from HookContext::with_decision).
  static async::Task<void> emit_pre_tool_use_result(const HookRules& rules, HookContext context);
  // Runs the session-start commands once for the texts they offer as banners; sets the flag.
  static async::Task<std::vector<std::string>> collect_banners(const HookRules& rules, std::string session_id,
                                                               std::atomic<bool>& session_started);
};

enum class ToolHookKind { Shell, ReadFile, EditFile, Other };

// From the part of the name after its last "__".
[[nodiscard]] ToolHookKind tool_hook_kind(std::string_view tool_name);
// The first named argument whose value is a non-empty string.
[[nodiscard]] std::optional<std::string> first_text_argument(const std::optional<Json>& arguments,
                                                             std::initializer_list<std::string_view> names);

}  // namespace tovan::hooks
