/*
 * Creates the assistant message for a reached turn limit and recognizes it by role, a single
 * content item and exact text, so any addition prevents a match.
 */
#include "tovan/agent/turn_limit.hpp"

namespace tovan::agent {

conversation::Message turn_limit_message() {
  return conversation::Message::assistant().with_text(std::string(kTurnLimitText));
}

bool is_turn_limit_message(const conversation::Message& message) {
  if (message.role != conversation::Role::Assistant || message.content.size() != 1) return false;
  const auto* text = std::get_if<conversation::TextContent>(&message.content.front());
  return text && text->text == kTurnLimitText;
}

}  // namespace tovan::agent
