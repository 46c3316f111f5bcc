#pragma once
// Character-level helpers over UTF-8 text for the format readers.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovan/base/text.hpp"

namespace tovan::wire_formats::utf8 {

using base::is_unicode_whitespace;
// An invalid sequence reads as U+FFFD, one byte long.
using base::next_code_point;

inline std::size_t count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    (void)next_code_point(s, i);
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
    (void)next_code_point(s, i);
    ++skipped;
  }
  return s.substr(i);
}

// The first `n` characters.
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    (void)next_code_point(s, i);
    ++k;
  }
  return s.substr(0, i);
}

}  // namespace tovan::wire_formats::utf8
