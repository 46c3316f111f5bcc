#pragma once
// "exit_on_error": ends the reply when the last message carries an error, so no model
// call follows one.

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

[[nodiscard]] tovan::state_machine::OperationPtr make_exit_on_error_operation();

}  // namespace tovan::agent_state_machine
