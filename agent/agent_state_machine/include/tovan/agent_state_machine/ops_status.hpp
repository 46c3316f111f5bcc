#pragma once
// "status": answers the command "status" with the model, provider, approval mode and token
// use of the session, for the user only, and ends the reply. The mode shown is the
// agent's, as it was when the turn's operations were built.

#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

[[nodiscard]] tovan::state_machine::OperationPtr make_status_operation(provider::ModelConfig model,
                                                                       provider::ProviderPtr provider,
                                                                       provider::TovanMode mode);

}  // namespace tovan::agent_state_machine
