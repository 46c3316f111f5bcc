#pragma once
// Pieces of chat-completions style messages that more than one request format writes
// the same way.

#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::wire_formats {

// {"type": "text", "text": text}
Json text_part(std::string text);

// "[document \"name\" (mime) not sent: reason]", the name part only when there is one.
std::string document_note(const conversation::DocumentContent& doc, std::string_view reason);

// {"id", "type": "function", "function": {"name", "arguments"}} and then the request's
// metadata entries; a request holding an error becomes "unparseable_tool_call".
Json tool_call_object(const conversation::ToolRequest& request);

}  // namespace tovan::wire_formats
