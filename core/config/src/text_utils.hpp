#pragma once
// Small text helpers of the configuration store.

#include <string>
#include <string_view>

namespace tovan::config::detail {

[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Removes Unicode white space at both ends (the text must be UTF-8).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view s);
[[nodiscard]] bool is_unicode_space(char32_t c);
[[nodiscard]] std::string ascii_lower(std::string_view s);
// Full Unicode upper-casing ("ß" becomes "SS"); ASCII text takes a fast path.
[[nodiscard]] std::string unicode_upper(std::string_view s);

// Decodes one code point at `i` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace tovan::config::detail
