/*
 * Collects a turn's recorded answers and its advertised tool requests into one state object, and
 * reads boolean marks from a request's metadata.
 */
#include "tovan/agent_state_machine/pending_tool_state.hpp"

#include "tovan/agent_state_machine/pending_tool_calls.hpp"

namespace tovan::agent_state_machine {

using conversation::Message;
using conversation::ToolRequest;

PendingToolState pending_tool_state(std::span<const conversation::Message> messages) {
  PendingToolState state;
  // Fills the inherited answer part only, leaving the request list to the loop.
  static_cast<ToolCallAnswers&>(state) = tool_call_answers(messages);
  for (const auto& message : messages) {
    for (const auto& item : message.content) {
      if (const auto* request = std::get_if<ToolRequest>(&item)) {
        // The Run disposition is a placeholder to suit the parameter type. Answered requests are
        // listed too, as is one that failed to parse.
        if (was_tool_advertised(messages, PendingToolCall{*request, disposition::Run{}})) {
          state.requests.push_back(*request);
        }
      }
    }
  }
  return state;
}

// Three outcomes: true, false, or none when the mark is absent or not boolean. Callers compare
// with a definite value so that none matches neither.
std::optional<bool> tool_request_mark(const ToolRequest& request, std::string_view key) {
  if (!request.tool_meta || !request.tool_meta->is_object()) {
    return std::nullopt;
  }
  auto found = request.tool_meta->find(std::string(key));
  if (found == request.tool_meta->end() || !found->is_boolean()) {
    return std::nullopt;
  }
  return found->get<bool>();
}

}  // namespace tovan::agent_state_machine
