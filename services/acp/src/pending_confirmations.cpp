/*
 * Reads a conversation to find the tool confirmations still waiting for a decision, and whether a
 * decided tool call never got its response. Both searches cover the slice kickoff_slice picks, or
 * all messages when it picks none.
 */
#include "tovan/acp/pending_confirmations.hpp"

#include <set>

#include <tovan/state_machine/conversation.hpp>

namespace tovan::acp::server {

namespace {

std::span<const conversation::Message> search_window(std::span<const conversation::Message> messages) {
  auto window = state_machine::conversation::kickoff_slice(messages);
  return window ? *window : messages;
}

}  // namespace

std::vector<conversation::ToolConfirmation> pending_tool_confirmations(std::span<const conversation::Message> messages) {
  std::vector<conversation::ToolConfirmation> asked;
  // An id is settled by a confirmation answer or by the tool's own response. Filtering waits until
  // the whole window is read, since answers come after their questions: with a and b asked and a
  // answered, only b is returned.
  std::set<std::string, std::less<>> settled;
  for (const auto& message : search_window(messages)) {
    for (const auto& item : message.content) {
      if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
        if (const auto* confirmation = std::get_if<conversation::ToolConfirmation>(&action->data)) {
          asked.push_back(*confirmation);
        } else if (const auto* answer = std::get_if<conversation::ToolConfirmationResponse>(&action->data)) {
          settled.insert(answer->id);
        }
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        settled.insert(response->id);
      }
    }
  }
  std::erase_if(asked, [&](const auto& c) { return settled.contains(c.id); });
  return asked;
}

bool has_answered_unrun_tool_call(std::span<const conversation::Message> messages) {
  const auto window = search_window(messages);
  const auto answers = state_machine::conversation::tool_call_answers(window);
  for (const auto& message : window) {
    for (const auto& item : message.content) {
      const auto* request = std::get_if<conversation::ToolRequest>(&item);
      if (!request) continue;
      // All three must hold for the same id: confirmation was asked, it was answered, and no tool
      // response exists. A call that never needed confirmation does not count, even without a
      // response.
      if (!answers.responded_ids.contains(request->id) && answers.confirmation_requested_ids.contains(request->id) &&
          answers.confirmation_responses.contains(request->id)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tovan::acp::server
