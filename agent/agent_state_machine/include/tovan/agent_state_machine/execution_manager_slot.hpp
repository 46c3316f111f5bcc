#pragma once
// The execution manager (the agents of all sessions) for operations that need the agent
// serving a session: the one installed here, else the process's own.

#include <memory>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/error.hpp>

namespace tovan::agent_state_machine {

// Replaces an earlier one; none goes back to the process's manager.
void install_execution_manager(std::shared_ptr<agent::ExecutionManager> manager);
// The installed manager, else the process's (built on first use); "execution manager is
// not available", with the cause below it, when the process's cannot be built.
[[nodiscard]] Result<std::shared_ptr<agent::ExecutionManager>> execution_manager_instance();

}  // namespace tovan::agent_state_machine
