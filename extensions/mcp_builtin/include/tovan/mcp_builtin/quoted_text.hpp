#pragma once
// The quoted form in which built-in tools write a text value for the model: double
// quotes around it, backslash escapes for \ " tab CR LF NUL, and \u{hex} for other
// control, format, private-use, unassigned, separator (except the plain space) and
// grapheme-extending characters. Printable characters stand as they are.

#include <string>
#include <string_view>

namespace tovan::mcp_builtin {

// `text` is UTF-8; an invalid byte is written as U+FFFD.
[[nodiscard]] std::string quoted_text(std::string_view text);

}  // namespace tovan::mcp_builtin
