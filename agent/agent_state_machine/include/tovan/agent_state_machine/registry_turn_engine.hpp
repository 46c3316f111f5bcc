#pragma once
// The agent's engine of state-machine turns over an operation registry built afresh for
// every turn and every typed command.
//
//   agent::install_turn_engine(registry_turn_engine([](const auto& inputs) { ... }));

#include <functional>
#include <memory>

#include <tovan/agent/state_machine_turn.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using OperationRegistryBuilder =
    std::function<state_machine::OperationRegistry(const agent::StateMachineTurnInputs&)>;

// A turn runs the machine over the registry `build` gives, each step stored as it is
// taken; a typed command runs the registry's "slash_command" entry once over the stored
// session and stores the history it rewrites and the usage of its model calls.
[[nodiscard]] std::shared_ptr<const agent::TurnEngine> registry_turn_engine(OperationRegistryBuilder build);

}  // namespace tovan::agent_state_machine
