#pragma once
// The "steer" operation: messages the user sent while the turn ran (the session's
// steering queue) go into the conversation at the next point where the model is done or
// would look at tool results. Each passes the UserPromptSubmit hooks first.

#include <memory>

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent {
class AgentHooks;
class SteeringQueue;
}  // namespace tovan::agent

namespace tovan::agent_state_machine {

// `hooks` may be null (no hooks configured).
::tovan::state_machine::OperationPtr make_steer_operation(std::shared_ptr<agent::SteeringQueue> queue,
                                                          std::shared_ptr<agent::AgentHooks> hooks);

}  // namespace tovan::agent_state_machine
