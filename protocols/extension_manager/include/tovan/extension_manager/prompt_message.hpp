#pragma once
// One message of an extension's MCP prompt as a conversation message: its one content
// block reads like an item of a tool result.

#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::extension_manager {

// Fails "Unsupported prompt message role: <role>" or "Unsupported prompt message content".
[[nodiscard]] Result<conversation::Message> prompt_message_to_message(const mcp::PromptMessage& prompt);

}  // namespace tovan::extension_manager
