/*
 * Brings a conversation whose last turn was cut short to a state that ends with an assistant line.
 * Tool requests in a final assistant message each get an error response; otherwise trailing
 * context messages are dropped and the user message before them is dealt with. The return value
 * tells whether the assistant line was added.
 */
#include "tovan/conversation/interrupted_turn.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/conversation/mcp.hpp"

namespace tovan::conversation {

namespace {

constexpr std::string_view kInterruptedText = "Interrupted by the user to make a correction";
constexpr std::string_view kFailedText = "An uncaught error happened during tool use";
constexpr std::string_view kAssistantLine = "Yes \xE2\x80\x94 what would you like me to do?";

}  // namespace

bool close_unanswered_turn(Conversation& conversation, bool interrupted) {
  auto add_assistant_line = [&conversation] {
    conversation.push(Message::assistant().with_text(std::string(kAssistantLine)));
    return true;
  };
  auto& messages = conversation.messages();
  std::vector<std::string> open_requests;
  if (!messages.empty() && messages.back().role == Role::Assistant) {
    for (const auto& item : messages.back().content) {
      if (const auto* request = std::get_if<ToolRequest>(&item)) {
        // The ids are copied, since the message stays in the conversation with its own.
        open_requests.push_back(request->id);
      }
    }
  }
  if (!open_requests.empty()) {
    auto responses = Message::user();
    for (auto& id : open_requests) {
      ErrorData error{kInternalError, std::string(interrupted ? kInterruptedText : kFailedText), std::nullopt};
      // One response for each request, in request order and with the same id, all gathered in a
      // single user message.
      responses.content.push_back(tool_response_content(std::move(id), std::unexpected(error)));
    }
    conversation.push(std::move(responses));
    return add_assistant_line();
  }
  while (!messages.empty()) {
    const auto& last = messages.back();
    // Context messages at the end are removed until another kind of message shows up. They stay
    // removed even when the function then returns false.
    if (last.metadata.turn_context) {
      messages.pop_back();
      continue;
    }
    if (last.role == Role::User && !last.content.empty()) {
      // A message that starts with a tool response is kept, because it answers an earlier request;
      // another user message is taken out before the line is added.
      if (!std::holds_alternative<ToolResponse>(last.content.front())) {
        messages.pop_back();
      }
      return add_assistant_line();
    }
    // An assistant message, or a user message without content, needs no closing line.
    return false;
  }
  return false;
}

}  // namespace tovan::conversation
