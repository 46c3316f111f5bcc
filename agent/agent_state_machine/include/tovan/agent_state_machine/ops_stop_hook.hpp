#pragma once
// "stop_hook": once the model gives a final answer, the Stop hooks decide whether the
// reply may end. A blocking hook's reason goes back to the model as a hidden user
// message; after `block_cap` such blocks in one turn the next one is overridden.

#include <cstdint>
#include <memory>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

// Without hooks every final answer ends the reply.
[[nodiscard]] tovan::state_machine::OperationPtr make_stop_hook_operation(std::shared_ptr<agent::AgentHooks> hooks,
                                                                          std::uint32_t block_cap);

}  // namespace tovan::agent_state_machine
