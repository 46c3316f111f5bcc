#pragma once
// Small text helpers on UTF-8 and ASCII shared by every library: decoding code points,
// checking and repairing UTF-8, Unicode white space, hexadecimal digits and letter case.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::base {

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// Decodes one UTF-8 sequence at `i` and advances past it. A byte that starts no valid
// sequence (bad lead, truncated, overlong, surrogate, above U+10FFFF) reads as U+FFFD and
// advances by one byte.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i);
// The length of the well-formed UTF-8 sequence at `i` (1 for an ASCII byte), or 0 where
// the bytes there start none.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
void append_utf8(std::string& out, char32_t c);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);
// At most `max_chars` characters (Unicode scalar values); a longer text becomes its
// first max_chars - 3 characters followed by "...".
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

// The white space a trim removes.
enum class Whitespace {
  unicode,  // the Unicode White_Space property
  ascii,    // space, tab, line feed, vertical tab, form feed and carriage return
  blank,    // space and tab, as between the parts of an HTTP header line
};

// White space of `set` removed at both ends, at the start or at the end; the result
// views `text`. Invalid UTF-8 is never white space.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text, Whitespace set = Whitespace::unicode);
[[nodiscard]] std::string_view trim_leading_whitespace(std::string_view text, Whitespace set = Whitespace::unicode);
[[nodiscard]] std::string_view trim_trailing_whitespace(std::string_view text, Whitespace set = Whitespace::unicode);
// The pieces between runs of Unicode white space, empty ones dropped; each views `text`.
[[nodiscard]] std::vector<std::string_view> split_whitespace(std::string_view text);

// The value of an ASCII hexadecimal digit of either case, or -1.
[[nodiscard]] int hex_digit_value(char c);

[[nodiscard]] std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing of valid UTF-8, whatever locale the process runs in; a
// character may become more than one (U+0130 becomes "i" and U+0307).
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

// The one form in which outside text reaches a terminal or a pipe: every control
// character but the tab made visible, ESC as "\e", the other C0 controls and DEL in caret
// notation ("^G", "^M", "^J", "^?"), the C1 controls as "\u009b" and the like, so
// "\x1b]0;t\x07" shows as "\e]0;t^G". A byte that starts no valid UTF-8 sequence becomes
// U+FFFD.
[[nodiscard]] std::string visible_controls(std::string_view text);

// A text in double quotes with quotes, backslashes and control characters escaped, as a
// log line shows a name.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace tovan::base
