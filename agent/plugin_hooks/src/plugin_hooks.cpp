#include "tovan/plugin_hooks/plugin_hooks.hpp"

#include <system_error>

#include <tovan/config/config.hpp>
#include <tovan/hooks/hook_loading.hpp>
#include <tovan/hooks/hooks.hpp>
#include <tovan/plugins/discovery.hpp>

namespace tovan::plugin_hooks {

namespace {

bool has_rules(const hooks::HookRules& rules, hooks::HookEvent event) {
  auto it = rules.find(event);
  return it != rules.end() && !it->second.empty();
}

}  // namespace

hooks::HookContext to_hook_context(const agent::HookContext& c) {
  auto out = hooks::HookContext::make(c.event, c.session_id);
  out.matcher_context = c.matcher_context;
  out.tool_call_id = c.tool_call_id;
  out.tool_name = c.tool_name;
  out.tool_input = c.tool_input;
  out.tool_output = c.tool_output;
  out.message = c.message;
  out.last_assistant_message = c.last_assistant_message;
  out.working_dir = c.working_dir;
  return out;
}

bool PluginHooks::has_hooks(agent::HookEvent event) const {
  const auto e = event;
  if (e == hooks::HookEvent::PreToolUse) {
    return has_rules(rules_, e) || has_rules(rules_, hooks::HookEvent::PreToolUseResult);
  }
  return has_rules(rules_, e);
}

async::Task<void> PluginHooks::emit(agent::HookContext context) {
  const auto event = context.event;
  auto payload = to_hook_context(context);
  co_await hooks::Hooks::emit(rules_, event, std::move(payload));
}

async::Task<std::optional<agent::HookDenial>> PluginHooks::run_blocking(agent::HookContext context) {
  const auto event = context.event;
  auto payload = to_hook_context(context);
  auto decision = co_await hooks::Hooks::run_tool_call_hooks(rules_, event, payload);
  if (event == hooks::HookEvent::PreToolUse) {
    auto announced = std::move(payload).with_decision(decision);
    co_await hooks::Hooks::emit_pre_tool_use_result(rules_, std::move(announced));
  }
  if (!decision.denial) {
    co_return std::nullopt;
  }
  agent::HookDenial denial;
  denial.reason = decision.denial->reason;
  denial.blocked_by = decision.denial->blocked_by;
  denial.hook_failed = decision.cause == hooks::HookCause::HookFailure;
  co_return denial;
}

hooks::HookRules load_plugin_hook_rules(const config::Config& config) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  std::optional<std::filesystem::path> working_dir;
  if (!ec) working_dir = cwd;
  return hooks::load_hooks_of(plugins::discovery::discover_plugins(working_dir, config));
}

agent::HookLoader plugin_hook_loader() {
  return []() -> std::shared_ptr<agent::AgentHooks> {
    auto rules = load_plugin_hook_rules(config::Config::global());
    if (rules.empty()) {
      return nullptr;
    }
    return std::make_shared<PluginHooks>(std::move(rules));
  };
}

}  // namespace tovan::plugin_hooks
