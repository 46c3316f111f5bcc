/*
 * Collects the raw facts about tool calls in a run of messages: requests, response ids,
 * confirmations asked and answers given. One pass fills the state, and each request is kept only
 * if advertised accepts it. No verdict is reached here: a request stays listed even when its id is
 * also among the responded ones, so the reader of the state has to combine the parts.
 */
#include "tovan/agent_state_machine/pending_tool_state.hpp"

#include <algorithm>

namespace tovan::agent::state_machine {

using conversation::Message;
using conversation::ToolRequest;

namespace {

// Whether the model could have asked for this tool: a call that did not parse counts,
// as does one from a message that no model call produced; otherwise the tool must be
// among those the model call recorded as offered.
bool advertised(std::span<const Message> messages, const ToolRequest& request) {
  if (!request.tool_call) {
    return true;
  }
  auto holder = std::ranges::find_if(messages, [&](const Message& m) {
    return m.role == conversation::Role::Assistant && conversation::tool_request_ids(m.content).contains(request.id);
  });
  // A parsed request needs an assistant message that holds its id, so one found only in a message
  // of another role is left out.
  if (holder == messages.end()) {
    return false;
  }
  if (!holder->metadata.inference) {
    return true;
  }
  const auto& operations = holder->metadata.operations;
  // Inference metadata without a usable list of offered tools rejects the call instead of letting
  // it through.
  if (!operations) {
    return false;
  }
  auto llm = operations->find("llm");
  if (llm == operations->end() || !llm->second.is_object()) {
    return false;
  }
  auto tools = llm->second.find("advertised_tools");
  if (tools == llm->second.end() || !tools->is_array()) {
    return false;
  }
  return std::ranges::any_of(*tools, [&](const conversation::Json& t) {
    return t.is_string() && t.get_ref<const std::string&>() == request.tool_call->name;
  });
}

}  // namespace

PendingToolState pending_tool_state(std::span<const Message> messages) {
  PendingToolState state;
  for (const auto& message : messages) {
    for (const auto& item : message.content) {
      if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        state.responded_ids.insert(response->id);
      } else if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
        if (const auto* asked = std::get_if<conversation::ToolConfirmation>(&action->data)) {
          state.confirmation_requested_ids.insert(asked->id);
        } else if (const auto* answer = std::get_if<conversation::ToolConfirmationResponse>(&action->data)) {
          // A later answer for the same id replaces the earlier one.
          state.confirmation_responses.insert_or_assign(answer->id, answer->permission);
        }
      } else if (const auto* request = std::get_if<ToolRequest>(&item)) {
        // Searches all messages, not just the current one, so the cost grows with requests times
        // messages.
        if (advertised(messages, *request)) {
          state.requests.push_back(*request);
        }
      }
    }
  }
  return state;
}

// No value means the mark is absent or not a boolean; keep that apart from an explicit false.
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

}  // namespace tovan::agent::state_machine
