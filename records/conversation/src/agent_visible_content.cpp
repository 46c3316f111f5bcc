/*
 * Decides which items of a message a given role gets to see, and from that whether the agent sees
 * any part of the message.
 */
#include "tovan/conversation/agent_visible_content.hpp"

#include <algorithm>

#include "tovan/conversation/conversation.hpp"

namespace tovan::conversation {

bool kept_for_audience(const MessageContent& item, Role role) {
  if (std::holds_alternative<TextContent>(item) || std::holds_alternative<ImageContent>(item)) {
    const auto* audience = audience_of(item);
    // No audience list means everyone; a list that is present but empty names nobody, so the item
    // is dropped.
    return audience == nullptr || std::ranges::find(*audience, role) != audience->end();
  }
  if (std::holds_alternative<ThinkingContent>(item) || std::holds_alternative<RedactedThinkingContent>(item)) {
    return role == Role::Assistant;
  }
  return true;
}

bool has_agent_visible_content(const Message& message) {
  return message.metadata.agent_visible &&
         std::ranges::any_of(message.content, [](const MessageContent& item) {
           return kept_for_audience(item, Role::Assistant);
         });
}

}  // namespace tovan::conversation
