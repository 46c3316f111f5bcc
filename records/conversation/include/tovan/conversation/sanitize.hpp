#pragma once
// Cleaning of text that enters a message from outside: Unicode NFC, then removal of the
// invisible tag characters U+E0000..U+E007F.

#include <string>
#include <string_view>

#include "tovan/conversation/mcp.hpp"

namespace tovan::conversation {

// NFC-normalised text without tag characters; nothing else is removed or replaced, so a
// byte that is no UTF-8 stays (the JSON writer writes it as U+FFFD).
std::string sanitize_unicode_text(std::string_view text);
// NFC-normalised text, nothing removed (invalid UTF-8 comes back unchanged).
std::string nfc_text(std::string_view text);
// The text without tag characters, otherwise unchanged.
std::string strip_unicode_tags(std::string_view text);
// The same two for a text given up: one that cleaning leaves as it is comes back itself,
// not copied (a prompt may be many megabytes).
std::string sanitize_taken_text(std::string text);
std::string strip_taken_tags(std::string text);

// Cleans the texts inside a tool result in place (error message, text items, text
// resources, blobs that decode to UTF-8 text).
void sanitize_content_text(ToolResult<CallToolResult>& result);
ToolResult<CallToolResult> sanitized_content_text(ToolResult<CallToolResult> result);

// The text that stands for an embedded resource.
std::string resource_to_text(const EmbeddedResource& resource);

}  // namespace tovan::conversation
