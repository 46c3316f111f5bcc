#include "tovan/agent/request_messages.hpp"

#include <fmt/format.h>

#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/json.hpp>

namespace tovan::agent {
namespace {

using conversation::Message;
using conversation::MessageContent;

std::string tool_call_text(const conversation::CallToolRequestParams& call) {
  std::string arguments = call.arguments ? conversation::pretty_json(*call.arguments) : std::string("null");
  return fmt::format("Using tool: {}\n{{\n  \"name\": \"{}\",\n  \"arguments\": {}\n}}", call.name, call.name,
                     arguments);
}

std::string tool_result_text(const conversation::ToolResponse& response) {
  if (!response.tool_result) {
    return "Tool error: " + conversation::error_data_text(response.tool_result.error());
  }
  std::string joined;
  bool first = true;
  for (const auto& item : response.tool_result->content) {
    if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
      if (!first) joined += '\n';
      joined += text->text;
      first = false;
    }
  }
  return "Tool result:\n" + joined;
}

}  // namespace

std::vector<conversation::Message> convert_tool_messages_to_text(std::vector<conversation::Message> messages) {
  for (auto& message : messages) {
    bool had_tool_traffic = false;
    std::vector<MessageContent> content;
    content.reserve(message.content.size());
    for (auto& item : message.content) {
      if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
        had_tool_traffic = true;
        content.emplace_back(conversation::TextContent{
            request->tool_call ? tool_call_text(*request->tool_call) : std::string("Tool request failed")});
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        had_tool_traffic = true;
        content.emplace_back(conversation::TextContent{tool_result_text(*response)});
      } else {
        content.push_back(item);
      }
    }
    if (!had_tool_traffic) {
      continue;
    }
    conversation::Message converted;
    converted.role = message.role;
    converted.created = message.created;
    converted.content = std::move(content);
    message = std::move(converted);
  }
  return messages;
}

std::vector<conversation::Message> request_messages(const std::vector<conversation::Message>& messages, bool toolshim,
                                      std::vector<std::string>* fixes) {
  // One copy of the history: the agent's view of it, repaired and merged in place.
  conversation::FixResult fixed =
      conversation::fix_conversation(conversation::Conversation(conversation::agent_visible_messages(messages)));
  if (fixes) {
    fixes->insert(fixes->end(), fixed.issues.begin(), fixed.issues.end());
  }
  std::vector<conversation::Message> repaired = std::move(fixed.conversation).take_messages();
  std::vector<conversation::Message> merged = conversation::merge_consecutive_messages(std::move(repaired), false).messages;
  if (!toolshim) {
    return merged;
  }
  // A tool result written as text is a user message like the one that may follow it.
  return conversation::merge_consecutive_messages(convert_tool_messages_to_text(std::move(merged)), false).messages;
}

}  // namespace tovan::agent
