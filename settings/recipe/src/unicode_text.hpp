#pragma once
// Unicode character classes and lower-casing for recipe names and commands, the same
// whatever locale the process runs in.

#include <string>
#include <string_view>

namespace tovan::recipe {

[[nodiscard]] std::u32string code_points(std::string_view text);
[[nodiscard]] bool is_space(char32_t c);
[[nodiscard]] bool is_alnum(char32_t c);
[[nodiscard]] char32_t lower(char32_t c);
// Every code point lower-cased.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace tovan::recipe
