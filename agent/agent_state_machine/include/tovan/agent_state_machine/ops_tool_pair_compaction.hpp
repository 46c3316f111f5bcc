#pragma once
// The "tool_pair_compaction" operation: once more than cutoff + 10 older tool calls are
// visible to the model, the ten oldest request/response pairs are each replaced, for the
// model only, by a short summary the model writes. The user keeps seeing the pairs; the
// operation shows nothing and emits no events.

#include <cstddef>

#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

// With `enabled` false the operation never takes a step.
::tovan::state_machine::OperationPtr make_tool_pair_compaction_operation(provider::ModelConfig model_config,
                                                                         provider::ProviderPtr provider,
                                                                         std::size_t tool_call_cutoff, bool enabled);

}  // namespace tovan::agent_state_machine
