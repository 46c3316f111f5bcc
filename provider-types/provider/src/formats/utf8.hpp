#pragma once
// Character-level helpers over UTF-8 text for the format readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovan::provider::formats::utf8 {

// Decodes the character at `i` and advances `i`; an invalid byte reads as itself.
inline char32_t next(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = c;
  if (c >= 0xF0 && c < 0xF8) { len = 4; cp = c & 0x07; }
  else if (c >= 0xE0) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xC0) { len = 2; cp = c & 0x1F; }
  if (len > 1 && i + len <= s.size()) {
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        ++i;
        return c;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
  }
  ++i;
  return c;
}

inline bool is_white_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white space at the start.
inline std::size_t leading_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next(s, j))) break;
    i = j;
  }
  return i;
}

inline std::string_view trim_start(std::string_view s) { return s.substr(leading_ws(s)); }

inline std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended.
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    const char32_t c = next(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

inline std::size_t count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    next(s, i);
    ++n;
  }
  return n;
}

// The last `n` characters.
inline std::string_view last_chars(std::string_view s, std::size_t n) {
  const std::size_t total = count(s);
  if (total <= n) return s;
  std::size_t i = 0, skipped = 0;
  while (skipped < total - n) {
    next(s, i);
    ++skipped;
  }
  return s.substr(i);
}

// The first `n` characters.
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    next(s, i);
    ++k;
  }
  return s.substr(0, i);
}

}  // namespace tovan::provider::formats::utf8
