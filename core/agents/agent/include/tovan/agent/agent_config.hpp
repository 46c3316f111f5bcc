#pragma once
// What an agent is built from: the shared session and permission stores, the approval
// mode, whether sessions get generated names, and where its hook rules come from.
//
//   auto agent = Agent::with_config({.sessions = manager, .permissions = store,
//                                    .mode = provider::TovanMode::SmartApprove});

#include <functional>
#include <memory>

#include <tovan/agent/agent.hpp>

namespace tovan::permission {
class PermissionManager;
}

namespace tovan::agent {

// Loads the agent's hook rules while it is built; null when there are none.
using HookLoader = std::function<std::shared_ptr<AgentHooks>()>;

struct AgentConfig {
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<permission::PermissionManager> permissions;  // none: no permission inspector
  provider::TovanMode mode = provider::TovanMode::Auto;
  bool session_naming_disabled = false;
  bool hooks_disabled = false;  // set: no hook rules are loaded
  HookLoader load_hooks;
  CommandRunner commands;
};

}  // namespace tovan::agent
