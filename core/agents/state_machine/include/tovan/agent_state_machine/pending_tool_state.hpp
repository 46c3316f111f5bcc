#pragma once
// What a turn's messages say about its tool calls: the requests the model was offered
// tools for, which of them are answered, which wait for the user's confirmation and
// what the user answered.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>

namespace tovan::agent::state_machine {

// The answers the turn's messages hold for its tool calls.
struct ToolCallAnswers {
  std::set<std::string, std::less<>> responded_ids;
  std::set<std::string, std::less<>> confirmation_requested_ids;
  // A later answer for the same id replaces an earlier one.
  std::map<std::string, conversation::Permission, std::less<>> confirmation_responses;
};

ToolCallAnswers tool_call_answers(std::span<const conversation::Message> messages);

struct PendingToolState : ToolCallAnswers {
  std::vector<conversation::ToolRequest> requests;  // advertised requests, in order
};

// `messages` are the turn's: the kickoff message and everything after it.
PendingToolState pending_tool_state(std::span<const conversation::Message> messages);

// A boolean mark of the request's tool_meta ("tovan.executable",
// "tovan.external_dispatch"); none unless the member holds a boolean.
std::optional<bool> tool_request_mark(const conversation::ToolRequest& request, std::string_view key);

}  // namespace tovan::agent::state_machine
