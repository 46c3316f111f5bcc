#pragma once
// The question a reply ends with once it has used up its turns. The model had not
// finished, so a run without a terminal to answer it has no complete answer.

#include <string_view>

#include <tovan/conversation/message.hpp>

namespace tovan::agent {

inline constexpr std::string_view kTurnLimitText =
    "I've reached the maximum number of actions I can do without user input. Would you like me to continue?";

conversation::Message turn_limit_message();

// Whether `message` is that question, whichever engine ran the reply.
bool is_turn_limit_message(const conversation::Message& message);

}  // namespace tovan::agent
