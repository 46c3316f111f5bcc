#pragma once
// The "tool_approval" operation: decides, for each unanswered tool request of the turn,
// whether it may run, is refused, or waits for the user's confirmation, and turns the
// user's answers into decisions. It runs no tools: it marks requests
// ("tovan.executable") and appends confirmation requests; the tool-execution operation
// reads the marks.

#include <memory>

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::agent_state_machine {

// Reads the agent's approval mode and runs its tool inspectors.
::tovan::state_machine::OperationPtr make_tool_approval_operation(std::shared_ptr<agent::Agent> agent);

}  // namespace tovan::agent_state_machine
