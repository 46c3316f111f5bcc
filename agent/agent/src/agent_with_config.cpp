// Building an agent from its configuration record.

#include <tovan/agent/agent_config.hpp>
#include <tovan/agent/platform_agent_link.hpp>
#include <tovan/config/config.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/security/adversary_inspector.hpp>
#include <tovan/security/egress_inspector.hpp>
#include <tovan/security/security_inspector.hpp>
#include <tovan/tool_pipeline/permission_judge.hpp>
#include <tovan/tool_pipeline/repetition_inspector.hpp>

#include "platform_link_slot.hpp"

namespace tovan::agent {

// Turns the configuration into AgentOptions and hands them to create. Fields are moved out of
// config as they are used up, so the order matters: whatever needs sessions or permissions twice
// must take its copy before the move. The security, egress and adversary inspectors come first in
// the list, then the optional permission inspector, then repetition.
std::shared_ptr<Agent> Agent::with_config(AgentConfig config) {
  AgentOptions options;
  options.provider_slot = std::make_shared<permission::ProviderSlot>();
  // The adversary reviews calls with the agent's own provider: the slot is shared.
  options.inspectors.push_back(std::make_shared<security::SecurityInspector>(config::Config::global()));
  options.inspectors.push_back(std::make_shared<security::EgressInspector>());
  options.inspectors.push_back(std::make_shared<security::AdversaryInspector>(options.provider_slot, config.sessions,
                                                                              config::Config::global()));
  // Copied first because the inspector below takes the original by move, and the platform link
  // further down needs the same store.
  auto permissions = config.permissions;
  if (config.permissions) {
    // Smart approval asks the agent's own provider which undecided requests only read.
    auto judge = std::make_shared<tool_pipeline::PermissionJudge>(config.sessions, config::Config::global(),
                                                                  std::nullopt);
    options.inspectors.push_back(std::make_shared<permission::PermissionInspector>(
        std::move(config.permissions), options.provider_slot, std::move(judge)));
  }
  options.inspectors.push_back(std::make_shared<tool_pipeline::RepetitionInspector>(config.max_tool_repetitions));
  // Safe to move only now, since the adversary inspector and the judge above were given their own
  // copies.
  options.sessions = std::move(config.sessions);
  if (!config.hooks_disabled && config.load_hooks) {
    options.hooks = config.load_hooks();
  }
  options.commands = std::move(config.commands);
  options.mode = config.mode;
  options.session_naming_disabled = config.session_naming_disabled;
  options.session_name_events = std::move(config.client_events);
  options.client_profile = std::move(config.client_profile);
  options.cli = config.cli;
  options.scheduler = std::move(config.scheduler);
  // Disabled hooks force this to false whatever the configuration says: login_shell_path = true
  // with hooks_disabled = true still gives false.
  options.login_shell_path = config.hooks_disabled ? std::optional<bool>(false) : config.login_shell_path;
  // Platform extensions started by this agent reach the permission store through it.
  auto link = std::make_shared<PlatformAgentLink>();
  link->permissions = std::move(permissions);
  // Filled before create runs, so the link is already waiting while the agent is being built. Its
  // permissions stay null when the configuration had none.
  detail::pending_platform_link() = link;
  return create(std::move(options));
}

}  // namespace tovan::agent
