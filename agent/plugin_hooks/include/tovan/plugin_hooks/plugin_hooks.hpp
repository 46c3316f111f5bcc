#pragma once
// The agent's hooks backed by the enabled plugins' hook rules.
//
//   config.load_hooks = plugin_hooks::plugin_hook_loader();   // read once per agent

#include <memory>

#include <tovan/agent/agent_config.hpp>
#include <tovan/agent/agent_hooks.hpp>
#include <tovan/hooks/hook_context.hpp>
#include <tovan/hooks/hook_rules.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::plugin_hooks {

class PluginHooks : public agent::AgentHooks {
public:
  explicit PluginHooks(hooks::HookRules rules) : rules_(std::move(rules)) {}

  // A tool call counts as hooked when its decision is announced to someone too.
  [[nodiscard]] bool has_hooks(agent::HookEvent event) const override;
  async::Task<void> emit(agent::HookContext context) override;
  // A tool call's decision is announced before it is returned.
  async::Task<std::optional<agent::HookDenial>> run_blocking(agent::HookContext context) override;

  [[nodiscard]] const hooks::HookRules& rules() const { return rules_; }

private:
  hooks::HookRules rules_;
};

[[nodiscard]] hooks::HookContext to_hook_context(const agent::HookContext& context);

// The rules of the plugins discovery enables for the current folder (no folder when it
// cannot be read).
[[nodiscard]] hooks::HookRules load_plugin_hook_rules(const config::Config& config);

// Reads those rules from the process-wide configuration; none when there are no rules.
[[nodiscard]] agent::HookLoader plugin_hook_loader();

}  // namespace tovan::plugin_hooks
