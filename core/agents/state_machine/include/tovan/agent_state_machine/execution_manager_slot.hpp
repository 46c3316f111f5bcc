#pragma once
// The process's execution manager (the agents of all sessions), for operations that
// need the agent serving a session. The program installs it once it has built it.

#include <memory>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/error.hpp>

namespace tovan::agent::state_machine {

// Replaces an earlier one; none empties the slot.
void install_execution_manager(std::shared_ptr<ExecutionManager> manager);
// "execution manager is not available" while nothing is installed.
[[nodiscard]] Result<std::shared_ptr<ExecutionManager>> execution_manager_instance();

}  // namespace tovan::agent::state_machine
