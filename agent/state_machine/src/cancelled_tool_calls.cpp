/*
 * Builds one user message that answers, with an error, the tool requests left open in two message
 * lists. A first pass gathers the answered ids of both lists, so a response in the second list
 * settles a request in the first. A second pass then adds responses in list order.
 */
#include "tovan/state_machine/cancelled_tool_calls.hpp"

#include <string>
#include <unordered_set>

#include <tovan/conversation/sanitize.hpp>

namespace tovan::state_machine::inference {

namespace {

namespace conv = tovan::conversation;

conv::ToolResult<conv::CallToolResult> cancelled_result() {
  conv::CallToolResult result;
  result.content.push_back(conv::TextContent{std::string(kToolCallCancelledText), std::nullopt, std::nullopt});
  result.is_error = true;
  return conv::sanitized_content_text(std::move(result));
}

}  // namespace

std::optional<Message> cancelled_tool_responses(std::span<const Message> first, std::span<const Message> second) {
  std::unordered_set<std::string> answered;
  for (auto list : {first, second}) {
    for (const Message& m : list) {
      for (const auto& c : m.content) {
        if (const auto* response = std::get_if<conv::ToolResponse>(&c)) {
          answered.insert(response->id);
        }
      }
    }
  }

  std::unordered_set<std::string> handled;
  Message out = Message::user();
  for (auto list : {first, second}) {
    for (const Message& m : list) {
      for (const auto& c : m.content) {
        const auto* request = std::get_if<conv::ToolRequest>(&c);
        // The id is recorded before the answered check, so a repeated id gives at most one
        // response: requests a, b, a with b answered yield a single response, for a.
        if (request == nullptr || !handled.insert(request->id).second || answered.contains(request->id)) {
          continue;
        }
        conv::ToolResponse response{request->id, cancelled_result(), request->metadata};
        out.content.emplace_back(std::move(response));
      }
    }
  }
  if (out.content.empty()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tovan::state_machine::inference
