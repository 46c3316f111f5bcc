#pragma once
// The "bang_shell" operation: a user message whose text starts with "!" runs the rest as
// a "shell" tool call through the ordinary tool pipeline (approval, execution), and the
// turn ends once the call's result is in, without a model call.

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

::tovan::state_machine::OperationPtr make_bang_shell_operation();

}  // namespace tovan::agent_state_machine
