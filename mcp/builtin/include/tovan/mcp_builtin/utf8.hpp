#pragma once
// UTF-8 checks for text the built-in servers read from files and embed.

#include <string>
#include <string_view>

namespace tovan::mcp_builtin {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// The text with each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace tovan::mcp_builtin
