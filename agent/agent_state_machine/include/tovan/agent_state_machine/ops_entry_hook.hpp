#pragma once
// "entry_hook": fires SessionStart (on the session's first prompt) and UserPromptSubmit
// for a new prompt, once per turn; never takes a step.

#include <memory>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

// Without hooks the operation only checks for the kickoff message.
[[nodiscard]] tovan::state_machine::OperationPtr make_entry_hook_operation(std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
