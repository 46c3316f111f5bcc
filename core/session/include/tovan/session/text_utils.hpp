#pragma once
// Small text helpers on UTF-8: Unicode white space, trimming, splitting into words and
// cutting to a number of characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::session {

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

[[nodiscard]] std::string trim_whitespace(std::string_view text);
// Pieces between runs of white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view text);
// The pieces joined by single spaces.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// At most `max_chars` characters (Unicode scalar values); a longer text becomes its
// first max_chars - 3 characters followed by "...".
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

// Decodes one UTF-8 sequence at `i` (advancing it); invalid bytes read as U+FFFD.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// Invalid UTF-8 sequences replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

}  // namespace tovan::session
