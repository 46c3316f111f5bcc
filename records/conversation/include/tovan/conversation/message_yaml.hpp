#pragma once
// The YAML form of a list of messages, for editing a conversation by hand: the JSON form
// mapped onto YAML (same keys, order and omissions), with non-finite numbers kept as
// .nan, .inf and -.inf, and every string written so that it reads back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/json/error.hpp"

namespace tovan::conversation {

// One YAML document whose root is a block sequence of messages.
std::string messages_to_yaml(const std::vector<Message>& messages);

// Reads the single document of a YAML text whose root is a sequence of messages. Errors
// carry the path and the line and column of the failing node.
json::Result<std::vector<Message>> messages_from_yaml(std::string_view text);

}  // namespace tovan::conversation
