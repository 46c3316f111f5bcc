/*
 * Turns message content into short readable text, one string per item. display_text is the entry
 * point: it dispatches on the item's type, returns plain text as it stands and puts the other
 * kinds in a bracketed label. Tool requests go through tool_request_summary and required actions
 * through action_text, so nested data is formatted in one place. Failed tool calls and results are
 * written with error_data_text.
 */
#include "tovan/conversation/display.hpp"

#include <fmt/format.h>

namespace tovan::conversation {

// A request can carry an error instead of a call, so the error side is handled before the call is
// dereferenced. A call to "list" without arguments gives "Tool: list, Args: null".
std::string tool_request_summary(const ToolRequest& request) {
  if (!request.tool_call) {
    return "Invalid tool call: " + error_data_text(request.tool_call.error());
  }
  const auto& call = *request.tool_call;
  std::string args = call.arguments ? pretty_json(*call.arguments) : std::string("null");
  return fmt::format("Tool: {}, Args: {}", call.name, args);
}

namespace {

std::string action_text(const ActionRequiredData& data) {
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ToolConfirmation>) {
          return fmt::format("[ActionRequired: ToolConfirmation for {}]", d.tool_name);
        } else if constexpr (std::is_same_v<T, Elicitation>) {
          return fmt::format("[ActionRequired: Elicitation - {}]", d.message);
        } else if constexpr (std::is_same_v<T, ElicitationResponse>) {
          return fmt::format("[ActionRequired: ElicitationResponse for {}]", d.id);
        } else {
          // The closing else takes whatever alternative is left. A new alternative that has an id
          // member would compile and be labelled as a confirmation response, so give it a branch
          // of its own above.
          return fmt::format("[ActionRequired: ToolConfirmationResponse for {}]", d.id);
        }
      },
      data);
}

}  // namespace

std::string display_text(const MessageContent& item) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TextContent>) {
          return c.text;
        } else if constexpr (std::is_same_v<T, ImageContent>) {
          return fmt::format("[Image: {}]", c.mime_type);
        } else if constexpr (std::is_same_v<T, DocumentContent>) {
          if (c.name) {
            return fmt::format("[Document: {} ({})]", *c.name, c.mime_type);
          }
          // Without a name, the MIME type stands alone and not in parentheses.
          return fmt::format("[Document: {}]", c.mime_type);
        } else if constexpr (std::is_same_v<T, ToolRequest>) {
          return fmt::format("[ToolRequest: {}]", tool_request_summary(c));
        } else if constexpr (std::is_same_v<T, ToolResponse>) {
          if (!c.tool_result) {
            return fmt::format("[ToolResponse: Error: {}]", error_data_text(c.tool_result.error()));
          }
          // Gives the count of content items, not their text; a successful result with no content
          // shows 0.
          return fmt::format("[ToolResponse: {} content item(s)]", c.tool_result->content.size());
        } else if constexpr (std::is_same_v<T, ToolConfirmationRequest>) {
          return fmt::format("[ToolConfirmationRequest: {}]", c.tool_name);
        } else if constexpr (std::is_same_v<T, ActionRequired>) {
          return action_text(c.data);
        } else if constexpr (std::is_same_v<T, ThinkingContent>) {
          return fmt::format("[Thinking: {}]", c.thinking);
        } else if constexpr (std::is_same_v<T, RedactedThinkingContent>) {
          return "[RedactedThinking]";
        } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
          return fmt::format("[SystemNotification: {}]", c.msg);
        } else {
          // Again the fallback for the remaining alternative: it compiles for a type with a
          // message member, so a new kind needs its own branch before it.
          return fmt::format("[Error: {}]", c.message);
        }
      },
      item);
}

}  // namespace tovan::conversation
