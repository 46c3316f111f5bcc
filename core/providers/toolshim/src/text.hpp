#pragma once
// Unicode white-space trimming and splitting for the shim's text scans.

#include <string>
#include <string_view>
#include <vector>

namespace tovan::toolshim::text {

// Decodes one UTF-8 character at `i` (an invalid byte reads as itself) and advances.
char32_t next(std::string_view s, std::size_t& i);
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::vector<std::string_view> split_white_space(std::string_view s);
bool valid_utf8(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace tovan::toolshim::text
