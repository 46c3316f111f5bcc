#pragma once
// The YAML form of a list of messages, for editing a conversation by hand: the JSON form
// mapped onto YAML (same keys, order and omissions), with non-finite numbers kept as
// .nan, .inf and -.inf, and every string written so that it reads back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/json/error.hpp"

namespace tovan::conversation {

// The two ways of writing texts in the one block layout (a sequence's dashes at its key's
// column). `editor`: texts quoted whenever any YAML reader could take them for another
// kind. `record`, for exported records: texts that read as null, a boolean or a number in
// single quotes, other texts plain where the syntax allows. Both write texts of several
// lines as literal blocks where they can, and non-finite numbers as .nan, .inf and -.inf.
enum class YamlForm { editor, record };

// One YAML document of a JSON value, written in block style; an empty mapping is "{}".
std::string value_to_yaml(const Json& value, YamlForm form);

// One YAML document whose root is a block sequence of messages.
std::string messages_to_yaml(const std::vector<Message>& messages);

// Reads the single document of a YAML text whose root is a sequence of messages. Errors
// carry the path and the line and column of the failing node.
json::Result<std::vector<Message>> messages_from_yaml(std::string_view text);

}  // namespace tovan::conversation
