#pragma once
// The plain-text form of content items, used when a conversation is rendered as text.

#include <string>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// "[Image: image/png]", "[ToolRequest: Tool: x, Args: {...}]" and so on; a text item is
// its own text.
std::string display_text(const MessageContent& item);
// "Tool: <name>, Args: <pretty JSON>" or "Invalid tool call: <error text>".
std::string tool_request_summary(const ToolRequest& request);

}  // namespace tovan::conversation
