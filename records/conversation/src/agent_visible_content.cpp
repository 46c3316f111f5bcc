#include "tovan/conversation/agent_visible_content.hpp"

#include <algorithm>

#include "tovan/conversation/conversation.hpp"

namespace tovan::conversation {

bool has_agent_visible_content(const Message& message) {
  return message.metadata.agent_visible &&
         std::ranges::any_of(message.content, [](const MessageContent& item) {
           return filter_by_audience(item, Role::Assistant).has_value();
         });
}

}  // namespace tovan::conversation
