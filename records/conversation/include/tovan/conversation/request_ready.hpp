#pragma once
// Whether a request can be made from a conversation as it stands, with no copy of it.

#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// The kind whose runs a request joins into one message: "assistant", "tool" for a message
// carrying a tool response, else "user".
[[nodiscard]] std::string_view run_kind(const Message& message);

// True when the agent sees every message whole and the repair before a request
// (`fix_conversation`) would change nothing: the request's messages are these with each
// run of one kind joined into its first. False only means that cannot be ruled out.
[[nodiscard]] bool needs_no_repair(const std::vector<Message>& messages);

}  // namespace tovan::conversation
