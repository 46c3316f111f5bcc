#pragma once
// The content lists and metadata the store holds, read straight from their text into the
// records, without a parsed value and its position table between them: a resumed session
// reads every stored message this way.
//
// Only the plain shapes the program itself writes are read here: texts, tool calls with
// object arguments and their results of texts, metadata of flags and the inference
// record, each object naming known keys once. Any other text, well formed or not, gives
// nothing, and the caller reads it with the strict reader, which gives its errors. Where
// a text is read here the records equal the strict reader's, byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

std::optional<std::vector<MessageContent>> read_plain_content_list(std::string_view text);
// The same reading of a text the caller gives up: the first message text of 64 KiB or
// more of source is decoded where it lies, and `text`'s buffer becomes that text's, so a
// long text is held once. When nothing is given, `text` may have been changed.
std::optional<std::vector<MessageContent>> read_plain_content_list_in_place(std::string& text);
std::optional<MessageMetadata> read_plain_metadata(std::string_view text);

}  // namespace tovan::conversation
