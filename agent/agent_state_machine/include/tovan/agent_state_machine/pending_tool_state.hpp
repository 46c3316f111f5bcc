#pragma once
// What a turn's messages say about its tool calls: the requests the model was offered
// tools for, which of them are answered, which wait for the user's confirmation and
// what the user answered.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {

using ::tovan::state_machine::conversation::tool_call_answers;
using ::tovan::state_machine::conversation::ToolCallAnswers;

struct PendingToolState : ToolCallAnswers {
  std::vector<conversation::ToolRequest> requests;  // advertised requests, in order
};

// `messages` are the turn's: the kickoff message and everything after it.
PendingToolState pending_tool_state(std::span<const conversation::Message> messages);

// A boolean mark of the request's tool_meta ("tovan.executable",
// "tovan.external_dispatch"); none unless the member holds a boolean.
std::optional<bool> tool_request_mark(const conversation::ToolRequest& request, std::string_view key);

}  // namespace tovan::agent_state_machine
