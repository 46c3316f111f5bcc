#pragma once
// The "compaction" operation: keeps the conversation inside the model's context window.
// Before a step it has the conversation summarised when a new prompt finds the session
// above the threshold share of the context limit, or when the last model call failed
// because the context was too long; before a model call it tells the model how many
// tokens remain once half the budget is used; and it answers "/clear" and "/compact",
// refusing both for a provider that keeps the conversation on its own side.

#include <cstdint>

#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

inline constexpr std::string_view kConversationCleared = "Conversation cleared";

// `threshold` is the share of `context_limit` above which automatic compaction starts;
// `auto_compaction_off` turns off the automatic path and the budget text, not the
// commands.
::tovan::state_machine::OperationPtr make_compaction_operation(provider::ModelConfig model_config,
                                                               provider::ProviderPtr provider,
                                                               std::uint64_t context_limit, double threshold,
                                                               bool auto_compaction_off);

}  // namespace tovan::agent_state_machine
