#pragma once
// What the agent's own model requests share (they go through
// session::complete_without_thinking).

#include "tovan/conversation/message.hpp"

namespace tovan::context_mgmt {

// The default metadata with userVisible false: for messages only the model sees.
[[nodiscard]] conversation::MessageMetadata agent_only_metadata();

}  // namespace tovan::context_mgmt
