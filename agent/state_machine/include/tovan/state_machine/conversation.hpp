#pragma once
// Read-only questions about a conversation that the state machine's operations share.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>

#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::state_machine::conversation {

using tovan::conversation::Message;

inline constexpr std::string_view kNoKickoffMessage = "state machine conversation has no kickoff message";

// The kickoff message is the latest user-visible user message without tool responses:
// the prompt that started the current turn. The turn is it and everything after it.
Result<std::span<const Message>> kickoff_slice(std::span<const Message> messages);
// Index of the kickoff message, or none.
std::optional<std::size_t> kickoff_index(std::span<const Message> messages);

enum class LastMessageKind { User, Assistant, ToolResult };
// "cannot determine the role of an empty conversation" for an empty list.
Result<LastMessageKind> last_message_kind(std::span<const Message> messages);

// The last message is an assistant message without errors, tool requests or required
// actions.
bool ends_with_final_answer(std::span<const Message> messages);
// The newest non-empty user-visible text of an assistant message.
std::optional<std::string> latest_assistant_text(std::span<const Message> messages);

// The answers the messages hold for tool calls: which have a tool response, which asked
// for the user's confirmation and what the user answered.
struct ToolCallAnswers {
  std::set<std::string, std::less<>> responded_ids;
  std::set<std::string, std::less<>> confirmation_requested_ids;
  // A later answer for the same id replaces an earlier one.
  std::map<std::string, tovan::conversation::Permission, std::less<>> confirmation_responses;
};

ToolCallAnswers tool_call_answers(std::span<const Message> messages);

}  // namespace tovan::state_machine::conversation
