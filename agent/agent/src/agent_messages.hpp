#pragma once
// Messages the agent makes itself: notices for the user only, instructions for the model
// only, and the fixed texts of the reply.

#include <string>
#include <string_view>

#include <tovan/conversation/message.hpp>

#include "tovan/agent/turn_limit.hpp"

namespace tovan::agent {

using conversation::Message;
using conversation::SystemNotificationType;

// An assistant message with one system notification, shown to the user, never sent.
conversation::Message notice(SystemNotificationType type, std::string text);
inline conversation::Message inline_notice(std::string text) { return notice(SystemNotificationType::InlineMessage, std::move(text)); }
// A user message the model reads and the user is not shown.
conversation::Message agent_only_user_message(std::string text);
conversation::Message assistant_text(std::string text);

inline constexpr std::string_view kChatModeText =
    "Let the user know the tool call was skipped in tovan chat mode. DO NOT apologize for skipping the tool call. DO "
    "NOT say sorry. Provide an explanation of what the tool call would do, structured as a plan for the user. Again, "
    "DO NOT apologize. **Example Plan:**\n 1. **Identify Task Scope** - Determine the purpose and expected "
    "outcome.\n 2. **Outline Steps** - Break down the steps.\n If needed, adjust the explanation based on user "
    "preferences or questions.";
inline constexpr std::string_view kStillExceededText =
    "Unable to continue: Context limit still exceeded after compaction. Try using a shorter message, a model with a "
    "larger context window, or start a new session.";
inline constexpr std::string_view kCompactingOnOverflowText = "Context limit reached. Compacting to continue conversation...";

std::string stop_hook_feedback_text(std::string_view hook, std::string_view reason);
conversation::Message stop_hook_blocked_notice(std::string_view hook);
conversation::Message stop_hook_cap_notice(std::string_view hook, std::uint32_t cap);

}  // namespace tovan::agent
