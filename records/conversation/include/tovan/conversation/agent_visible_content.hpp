#pragma once
// Whether the model sees anything of a message, asked without making the copy it would
// see (`agent_visible_copy`).

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// Whether `filter_by_audience` keeps anything of the item, asked without its copy.
[[nodiscard]] bool kept_for_audience(const MessageContent& item, Role role);

// The message is agent-visible and some of its content is for the agent.
[[nodiscard]] bool has_agent_visible_content(const Message& message);

}  // namespace tovan::conversation
