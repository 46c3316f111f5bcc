/*
 * Finds where the current turn starts by scanning back to the newest user-visible user message
 * without a tool response, and returns the turn as a view into the caller's messages, so those
 * must outlive the result.
 */
#include "tovan/state_machine/conversation.hpp"

#include <algorithm>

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
  // The test runs before the decrement, so the unsigned index cannot wrap past zero and an empty
  // list skips the loop.
  for (std::size_t i = messages.size(); i-- > 0;) {
    const Message& m = messages[i];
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

}  // namespace tovan::state_machine::conversation
