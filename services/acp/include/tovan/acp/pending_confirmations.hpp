#pragma once
// Tool confirmations a stored session was still waiting for, found again when the
// session is loaded: within the last user prompt and what follows it (the whole
// conversation when it has no such prompt).

#include <span>
#include <vector>

#include <tovan/conversation/message.hpp>

namespace tovan::acp::server {

// Confirmation requests with neither an answer nor a tool response, in conversation order.
[[nodiscard]] std::vector<conversation::ToolConfirmation> pending_tool_confirmations(
    std::span<const conversation::Message> messages);

// A tool request that asked for confirmation and was answered, but has no result yet.
[[nodiscard]] bool has_answered_unrun_tool_call(std::span<const conversation::Message> messages);

}  // namespace tovan::acp::server
