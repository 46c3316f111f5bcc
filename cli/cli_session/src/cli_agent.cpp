/*
 * Builds the agent that a command-line run talks to, joining the global session storage, the
 * permission manager and the configured mode and hook loader into one agent configuration. When
 * the storage or the permission manager can't be had, the error goes back before an agent is made.
 * Agents made in the same process share one session manager.
 */
#include "tovan/cli_session/cli_agent.hpp"

#include <mutex>

#include <tovan/agent/agent_config.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/plugin_hooks/plugin_hooks.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::cli_session {
namespace {

Result<std::shared_ptr<session::SessionManager>> shared_sessions() {
  static std::mutex mutex;
  static std::shared_ptr<session::SessionManager> manager;
  std::lock_guard lock(mutex);
  // A failed open leaves the pointer empty, so the next call tries again. The lock keeps two
  // threads from both finding it empty and making a manager each.
  if (!manager) {
    auto storage = session::SessionStorage::global();
    if (!storage) {
      return std::unexpected(session::to_error(storage.error()));
    }
    manager = std::make_shared<session::SessionManager>(std::move(*storage));
  }
  return manager;
}

}  // namespace

Result<std::shared_ptr<agent::Agent>> create_cli_agent(std::optional<std::uint32_t> max_tool_repetitions) {
  TOVAN_TRY(auto sessions, shared_sessions());
  auto permissions = permission::PermissionManager::instance();
  if (!permissions) {
    return std::unexpected(permission::to_error(permissions.error()));
  }
  const auto settings = config::cli_agent_settings(config::Config::global());
  agent::AgentConfig config;
  config.sessions = std::move(sessions);
  config.permissions = std::move(*permissions);
  config.mode = settings.mode;
  config.session_naming_disabled = settings.session_naming_disabled;
  config.load_hooks = plugin_hooks::plugin_hook_loader();
  config.cli = true;
  config.max_tool_repetitions = max_tool_repetitions;
  return agent::Agent::with_config(std::move(config));
}

}  // namespace tovan::cli_session
