#pragma once
// Terminal escape sequences in a text: where one that starts at a byte ends. The one
// reader of them, used to measure styled text and to keep a streamed piece from ending
// inside one.

#include <cstddef>
#include <string_view>

namespace tovan::streaming_markdown {

// Whether an escape sequence starts at `i`: ESC, or the eight-bit CSI (U+009B).
[[nodiscard]] bool starts_escape(std::string_view text, std::size_t i);
// The position just after the sequence that starts at `i` (control sequences up to their
// final byte, operating-system commands and other strings up to BEL or ESC \, other
// escapes after their final byte); npos when the text ends before it does.
[[nodiscard]] std::size_t escape_end(std::string_view text, std::size_t i);
// `pos`, or the start of the sequence that a cut at `pos` would split. Sequences are read
// line by line, as the terminal printers clean them: one that its line does not end runs
// to the end of that line, or past `pos` when the text stops first.
[[nodiscard]] std::size_t cut_outside_escape(std::string_view text, std::size_t pos);

}  // namespace tovan::streaming_markdown
