/*
 * Converts an MCP prompt message into a conversation message, refusing roles other than user and
 * assistant.
 */
#include "tovan/extension_manager/prompt_message.hpp"

#include "tovan/base/json.hpp"

#include <tovan/conversation/message_decoding.hpp>

namespace tovan::extension_manager {

Result<conversation::Message> prompt_message_to_message(const mcp::PromptMessage& prompt) {
  conversation::PromptMessage converted;
  if (prompt.role == "user") {
    converted.role = conversation::Role::User;
  } else if (prompt.role == "assistant") {
    converted.role = conversation::Role::Assistant;
  } else {
    return fail("Unsupported prompt message role: " + prompt.role);
  }
  // The content is wrapped as a successful tool result with one item, so the existing tool result
  // decoder can read it.
  Json wrapped = {
      {"status", "success"}, {"value", {{"content", Json::array({prompt.content})}}}};
  auto result = conversation::deserialize_tool_result(json::Node(wrapped));
  // One item went in, so exactly one must come out; this also makes front() valid below.
  if (!result || !*result || (*result)->content.size() != 1) return fail("Unsupported prompt message content");
  converted.content = std::move((*result)->content.front());
  return conversation::message_from_prompt_message(converted);
}

}  // namespace tovan::extension_manager
