#pragma once
// Answers for tool calls that can no longer run because the turn was cancelled.

#include <optional>
#include <span>
#include <string_view>

#include <tovan/conversation/message.hpp>

namespace tovan::state_machine::inference {

using tovan::conversation::Message;

inline constexpr std::string_view kToolCallCancelledText = "Tool call was cancelled before execution";

// One user message holding an error response for every tool request of both lists
// (first list first, each id once) that neither list answers; none when all are answered.
std::optional<Message> cancelled_tool_responses(std::span<const Message> first, std::span<const Message> second);

}  // namespace tovan::state_machine::inference
