#pragma once
// What an agent is built from: the shared session and permission stores, the approval
// mode, whether sessions get generated names, where its hook rules come from, and the
// front end it serves.
//
//   auto agent = Agent::with_config({.sessions = manager, .permissions = store,
//                                    .mode = provider::TovanMode::SmartApprove});

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <tovan/agent/agent.hpp>

namespace tovan::scheduler {
class SchedulerTrait;
}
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
  // Set when the front end is the terminal program.
  bool cli = false;
  // What the front end declared of itself (see client_profile.hpp).
  std::optional<extension_manager::ClientProfile> client_profile;
  // Where generated session names go for the front end to show.
  std::optional<session_naming_task::SessionNameEvents> client_events;
  // Whether child processes take PATH from the user's login shell; none: every front
  // end but the terminal program. Never with hooks disabled.
  std::optional<bool> login_shell_path;
  // The most identical tool calls in a row that may run; none: no limit.
  std::optional<std::uint32_t> max_tool_repetitions;
  // The process's scheduler, handed to the platform extensions (none: no scheduler).
  std::shared_ptr<scheduler::SchedulerTrait> scheduler;
};

}  // namespace tovan::agent
