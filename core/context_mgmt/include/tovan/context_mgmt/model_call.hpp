#pragma once
// A model request made on behalf of a session by the agent itself (summaries, judges):
// thinking switched off, run with the session as the current session.

#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::context_mgmt {

async::Task<provider::ProviderResult<provider::CompletedMessage>> complete_with_thinking_off(
    provider::ProviderPtr provider, provider::ModelConfig config, std::string session_id, std::string system,
    std::vector<conversation::Message> messages, std::vector<provider::ToolDefinition> tools);

// The default metadata with userVisible false: for messages only the model sees.
[[nodiscard]] conversation::MessageMetadata agent_only_metadata();

}  // namespace tovan::context_mgmt
