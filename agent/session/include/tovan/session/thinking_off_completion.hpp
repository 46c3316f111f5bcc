#pragma once
// A model request the agent makes on a session's behalf rather than as a turn (naming,
// summaries, labels, an orchestrator's view): thinking switched off and the session set
// as the task's current one while the provider runs.

#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::session {

// The caller's settings stay as they are; the provider gets a copy asking for no thinking.
async::Task<provider::ProviderResult<provider::CompletedMessage>> complete_without_thinking(
    provider::ProviderPtr provider, provider::ModelConfig config, std::string session_id, std::string system,
    std::vector<conversation::Message> messages, std::vector<provider::ToolDefinition> tools);

}  // namespace tovan::session
