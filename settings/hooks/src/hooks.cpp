/*
 * Decides which hook commands run for an event and what their results mean. Fired events run every
 * matching command in order and merely log failures, while tool call and stop hooks stop at the
 * first refusal and return a HookDecision. Session start commands are run for the banners they
 * print. Each of these paths serializes the context once, before its first command, and passes the
 * same payload to all of them. The commands run one after another, so their timeouts add up.
 */
#include "tovan/hooks/hooks.hpp"

#include <fmt/format.h>

#include <tovan/hooks/log_target.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>

#include "tovan/hooks/hook_runner.hpp"

namespace tovan::hooks {

namespace {

// Null stands for both a missing event and an empty rule list, so callers need one check. The
// pointer refers into the caller's map.
const std::vector<HookRule>* rules_of(const HookRules& rules, HookEvent event) {
  auto it = rules.find(event);
  if (it == rules.end() || it->second.empty()) return nullptr;
  return &it->second;
}

std::string event_text(HookEvent e) { return std::string(hook_event_name(e)); }

// The code as an optional value: a hook ended by a signal (a negative code here) has none.
std::string exit_error(std::string_view prefix, const HookCommandOutput& out) {
  // Code 2 with stderr `short` ends as `Some(2): short`, and -9 with `gone` as `None: gone`.
  const std::string code = out.exit_code < 0 ? std::string("None") : fmt::format("Some({})", out.exit_code);
  return fmt::format("{}{}: {}", prefix, code, lossy_trimmed(out.stderr_bytes));
}

// Serialized, or a logged warning and none.
std::optional<std::string> payload_of(const HookContext& context, HookEvent event, bool with_cause) {
  auto payload = serialize_context(context, with_cause);
  if (!payload) {
    TOVAN_LOG_WARN(kLogTarget, "Failed to serialize hook context", {"event", event_text(event)},
                   {"error", payload.error().display_chain()});
    return std::nullopt;
  }
  return std::move(*payload);
}

// Nothing is returned to the caller: stdout is not looked at, and a failing command is logged
// without keeping the later ones from running. The rules are held by reference across the awaits
// and must outlive the task.
async::Task<void> fire(const HookRules& rules, HookEvent event, HookContext context, bool with_cause) {
  const auto* list = rules_of(rules, event);
  if (!list) co_return;
  auto payload = payload_of(context, event, with_cause);
  if (!payload) co_return;
  for (const auto& rule : *list) {
    if (!rule.applies_to(context.matcher_context)) continue;
    for (const auto& action : rule.actions) {
      TOVAN_LOG_DEBUG(kLogTarget, "Running plugin hook", {"plugin", rule.plugin}, {"event", event_text(event)},
                      {"command", action.command});
      auto run = co_await execute_hook(event, context.session_id, rule, action, *payload);
      if (!run) {
        TOVAN_LOG_WARN(kLogTarget, "Plugin hook failed", {"plugin", rule.plugin}, {"event", event_text(event)},
                       {"command", action.command}, {"error", run.error().display_chain()});
      } else if (run->exit_code != 0) {
        TOVAN_LOG_WARN(kLogTarget, "Plugin hook failed", {"plugin", rule.plugin}, {"event", event_text(event)},
                       {"command", action.command},
                       {"error", exit_error(fmt::format("hook `{}` exited with ", action.command), *run)});
      }
    }
  }
}

}  // namespace

// The result keeps rule order, then action order within a rule. It holds pointers into `rules`, so
// it is valid only while that map stays unchanged.
std::vector<SelectedCommand> Hooks::matching_commands(const HookRules& rules, HookEvent event,
                                                      const HookContext& context) {
  std::vector<SelectedCommand> out;
  const auto* list = rules_of(rules, event);
  if (!list) return out;
  for (const auto& rule : *list) {
    if (!rule.applies_to(context.matcher_context)) continue;
    for (const auto& action : rule.actions) out.push_back({&rule, &action});
  }
  return out;
}

async::Task<void> Hooks::emit(const HookRules& rules, HookEvent event, HookContext context) {
  co_await fire(rules, event, std::move(context), false);
}

async::Task<void> Hooks::emit_pre_tool_use_result(const HookRules& rules, HookContext context) {
  // The event goes into the payload as well as into the rule lookup, so it is set here whatever
  // the caller's context carried.
  context.event = HookEvent::PreToolUseResult;
  co_await fire(rules, HookEvent::PreToolUseResult, std::move(context), true);
}

// Commands are asked in order until one refuses. A refusal is either a Deny verdict or, for
// PreToolUse alone, a failure of an action set to block; other failures are remembered and the
// next command is asked.
async::Task<HookDecision> Hooks::run_tool_call_hooks(const HookRules& rules, HookEvent event, HookContext context) {
  auto selected = matching_commands(rules, event, context);
  // With no matching command the default decision is returned and no payload is built.
  if (selected.empty()) co_return HookDecision{};
  auto payload = payload_of(context, event, false);
  // No command can run without a payload, so the verdict depends on the event and on the selected
  // actions' failure modes.
  if (!payload) co_return payload_failure_verdict(selected, event);
  HookDecision decision;
  bool any_failed = false;
  const std::string name = event_text(event);
  for (const auto& [rule, action] : selected) {
    auto run = co_await execute_hook(event, context.session_id, *rule, *action, *payload);
    HookVerdict verdict;
    if (!run) {
      TOVAN_LOG_WARN(kLogTarget, "Plugin hook could not be executed", {"plugin", rule->plugin}, {"event", name},
                     {"command", action->command}, {"error", run.error().display_chain()});
      verdict = HookVerdict::failure("the hook command failed to run");
    } else {
      verdict = interpret_hook_output(*run);
      // True once a command has denied or exited 0, even when that exit 0 came with unusable
      // output. For example `exit 1` followed by `echo not-json` ends with it set by the second
      // command.
      if (verdict.kind == HookVerdict::Kind::Deny || run->exit_code == 0) decision.policy_evaluated = true;
    }
    if (verdict.kind == HookVerdict::Kind::Allow) continue;
    if (verdict.kind == HookVerdict::Kind::Deny) {
      TOVAN_LOG_INFO(kLogTarget, "Plugin hook denied tool call", {"plugin", rule->plugin}, {"event", name},
                     {"command", action->command}, {"cause", "policy_denial"}, {"reason", verdict.text});
      decision.denial = HookDenial{verdict.text, rule->plugin};
      decision.cause = HookCause::PolicyDenial;
      co_return decision;
    }
    // A Stop hook that fails never gets in here, whatever its action says; it falls through to the
    // warning.
    if (event == HookEvent::PreToolUse && action->on_failure == OnFailure::Block) {
      TOVAN_LOG_INFO(kLogTarget, "Plugin hook denied tool call", {"plugin", rule->plugin}, {"event", name},
                     {"command", action->command}, {"cause", "hook_failure"}, {"reason", verdict.text});
      decision.denial = HookDenial{verdict.text, rule->plugin};
      decision.cause = HookCause::HookFailure;
      co_return decision;
    }
    TOVAN_LOG_WARN(kLogTarget, "Plugin hook failed; continuing without it", {"plugin", rule->plugin},
                   {"event", name}, {"command", action->command}, {"reason", verdict.text});
    any_failed = true;
  }
  // A cause without a denial tells the caller that the call may go on although some hook did not
  // work.
  if (any_failed) decision.cause = HookCause::HookFailure;
  co_return decision;
}

async::Task<HookDecision> Hooks::run_stop_hooks(const HookRules& rules, std::string session_id,
                                                std::string last_assistant_message,
                                                std::optional<std::string> working_dir) {
  auto context = HookContext::make(HookEvent::Stop, std::move(session_id));
  context.last_assistant_message = std::move(last_assistant_message);
  context.working_dir = std::move(working_dir);
  // The shared path means that a stop hook can refuse by a Deny verdict, but not by failing.
  co_return co_await run_tool_call_hooks(rules, HookEvent::Stop, std::move(context));
}

async::Task<std::vector<std::string>> Hooks::collect_banners(const HookRules& rules, std::string session_id,
                                                             std::atomic<bool>& session_started) {
  // Set before the early returns, so the session counts as started even with no rules or no
  // payload.
  session_started.store(true);
  std::vector<std::string> banners;
  const auto* list = rules_of(rules, HookEvent::SessionStart);
  if (!list) co_return banners;
  auto context = HookContext::make(HookEvent::SessionStart, std::move(session_id));
  auto payload = payload_of(context, HookEvent::SessionStart, false);
  if (!payload) co_return banners;
  const std::string name = event_text(HookEvent::SessionStart);
  for (const auto& rule : *list) {
    if (!rule.applies_to(context.matcher_context)) continue;
    for (const auto& action : rule.actions) {
      TOVAN_LOG_DEBUG(kLogTarget, "Running plugin hook (banner-collecting)", {"plugin", rule.plugin}, {"event", name},
                      {"command", action.command});
      // Calls the runner directly instead of execute_hook, so no span is opened for banner
      // commands.
      auto run = co_await run_hook_command(rule.plugin_root, action.command, action.timeout, *payload);
      if (!run) {
        TOVAN_LOG_WARN(kLogTarget, "Plugin hook failed", {"plugin", rule.plugin}, {"event", name},
                       {"command", action.command}, {"error", run.error().display_chain()});
        continue;
      }
      if (run->exit_code != 0) {
        auto message = exit_error("hook exited with ", *run);
        TOVAN_LOG_WARN(kLogTarget, message, {"plugin", rule.plugin}, {"event", name}, {"command", action.command});
        continue;
      }
      auto text = lossy_trimmed(run->stdout_bytes);
      // Plain text is a normal answer from such a command and is skipped without a warning.
      if (text.empty() || text.front() != '{') continue;
      auto doc = json::Document::parse(text);
      if (!doc) continue;
      json::ObjectReader r(doc->root(), "struct BannerResp", {.positional = false});
      auto banner = r.optional<std::string>("banner");
      // The banner is kept only if the whole object was read without error; a missing or empty one
      // adds nothing.
      if (r.finish() && banner && !banner->empty()) banners.push_back(std::move(*banner));
    }
  }
  co_return banners;
}

ToolHookKind tool_hook_kind(std::string_view tool_name) {
  auto cut = tool_name.rfind("__");
  // The part behind the last `__` decides: `a__b__write` gives `write`, and `dev__` gives an empty
  // text that matches no word. The comparison is exact and case-sensitive, so `Shell` and
  // `dev__shells` are Other.
  std::string_view last = cut == std::string_view::npos ? tool_name : tool_name.substr(cut + 2);
  for (auto word : {"run", "bash", "exec", "shell"}) {
    if (last == word) return ToolHookKind::Shell;
  }
  for (auto word : {"cat", "read", "view", "read_file"}) {
    if (last == word) return ToolHookKind::ReadFile;
  }
  for (auto word : {"edit", "write", "patch", "edit_file", "write_file"}) {
    if (last == word) return ToolHookKind::EditFile;
  }
  return ToolHookKind::Other;
}

// The order of `names` is the priority. A value that is empty or not a string is passed over, so
// with `path` empty and `file` set to `a.txt` the result is `a.txt`.
std::optional<std::string> first_text_argument(const std::optional<Json>& arguments,
                                               std::initializer_list<std::string_view> names) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  for (auto name : names) {
    auto it = arguments->find(std::string(name));
    if (it != arguments->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace tovan::hooks
