// Building an agent from its configuration record.

#include <tovan/agent/agent_config.hpp>
#include <tovan/permission/permission_inspector.hpp>

namespace tovan::agent {

std::shared_ptr<Agent> Agent::with_config(AgentConfig config) {
  AgentOptions options;
  options.sessions = std::move(config.sessions);
  if (config.permissions) {
    // Without a read-only judge, smart approval asks for every tool the annotations
    // do not mark as read-only.
    options.inspectors.push_back(std::make_shared<permission::PermissionInspector>(
        std::move(config.permissions), std::make_shared<permission::ProviderSlot>(), nullptr));
  }
  if (!config.hooks_disabled && config.load_hooks) {
    options.hooks = config.load_hooks();
  }
  options.commands = std::move(config.commands);
  options.mode = config.mode;
  options.session_naming_disabled = config.session_naming_disabled;
  options.session_name_events = std::move(config.client_events);
  options.client_profile = std::move(config.client_profile);
  options.cli = config.cli;
  options.login_shell_path = config.hooks_disabled ? std::optional<bool>(false) : config.login_shell_path;
  return create(std::move(options));
}

}  // namespace tovan::agent
