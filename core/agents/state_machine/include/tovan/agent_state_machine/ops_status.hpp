#pragma once
// "status": answers the command "status" with the model, provider, mode and token use of
// the session, for the user only, and ends the reply.

#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent::state_machine {

[[nodiscard]] tovan::state_machine::OperationPtr make_status_operation(provider::ModelConfig model,
                                                                       provider::ProviderPtr provider);

}  // namespace tovan::agent::state_machine
