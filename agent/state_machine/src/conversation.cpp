/*
 * Answers questions about a conversation by scanning it without changing it. The backward scans
 * find the newest message that fits, such as the start of the turn or the last assistant text; the
 * forward scan for tool call answers goes from oldest to newest so that later answers win. The
 * slice returned for a turn points into the caller's messages.
 */
#include "tovan/state_machine/conversation.hpp"

#include <algorithm>

#include <tovan/conversation/conversation.hpp>

namespace tovan::state_machine::conversation {

namespace {

using tovan::conversation::Role;

bool has_tool_response(const Message& m) {
  return std::ranges::any_of(m.content, [](const auto& c) {
    return std::holds_alternative<tovan::conversation::ToolResponse>(c);
  });
}

}  // namespace

std::optional<std::size_t> kickoff_index(std::span<const Message> messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    const Message& m = messages[i];
    // Tool responses arrive in user messages too, so without the last test a turn would seem to
    // restart after a tool round: for prompt, tool request, tool response the index is 0, not 2.
    if (m.role == Role::User && m.metadata.user_visible && !has_tool_response(m)) {
      return i;
    }
  }
  return std::nullopt;
}

Result<std::span<const Message>> kickoff_slice(std::span<const Message> messages) {
  auto index = kickoff_index(messages);
  if (!index) {
    return std::unexpected(Error(std::string(kNoKickoffMessage)));
  }
  return messages.subspan(*index);
}

Result<LastMessageKind> last_message_kind(std::span<const Message> messages) {
  if (messages.empty()) {
    return std::unexpected(Error("cannot determine the role of an empty conversation"));
  }
  const Message& last = messages.back();
  if (last.role == Role::Assistant) {
    return LastMessageKind::Assistant;
  }
  return has_tool_response(last) ? LastMessageKind::ToolResult : LastMessageKind::User;
}

bool ends_with_final_answer(std::span<const Message> messages) {
  if (messages.empty() || messages.back().role != Role::Assistant) {
    return false;
  }
  // An assistant message with no content passes as well, because none_of holds for an empty list.
  return std::ranges::none_of(messages.back().content, [](const auto& c) {
    return std::holds_alternative<tovan::conversation::ErrorContent>(c) ||
           std::holds_alternative<tovan::conversation::ToolRequest>(c) ||
           std::holds_alternative<tovan::conversation::ActionRequired>(c);
  });
}

std::optional<std::string> latest_assistant_text(std::span<const Message> messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role != Role::Assistant) {
      continue;
    }
    // Text hidden from the user is left out of the copy, so a message holding nothing else gives
    // an empty string and the search moves on to older messages.
    std::string text = tovan::conversation::user_visible_copy(messages[i]).as_concat_text();
    if (!text.empty()) {
      return text;
    }
  }
  return std::nullopt;
}

ToolCallAnswers tool_call_answers(std::span<const Message> messages) {
  ToolCallAnswers answers;
  for (const auto& message : messages) {
    for (const auto& item : message.content) {
      if (const auto* response = std::get_if<tovan::conversation::ToolResponse>(&item)) {
        answers.responded_ids.insert(response->id);
      } else if (const auto* action = std::get_if<tovan::conversation::ActionRequired>(&item)) {
        if (const auto* asked = std::get_if<tovan::conversation::ToolConfirmation>(&action->data)) {
          answers.confirmation_requested_ids.insert(asked->id);
        } else if (const auto* answer = std::get_if<tovan::conversation::ToolConfirmationResponse>(&action->data)) {
          // insert would keep the first answer for an id; insert_or_assign lets the newest one
          // win.
          answers.confirmation_responses.insert_or_assign(answer->id, answer->permission);
        }
      }
    }
  }
  return answers;
}

}  // namespace tovan::state_machine::conversation
