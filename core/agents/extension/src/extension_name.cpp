/*
 * Turns an extension name into a plain ASCII key: letters are lowercased, digits, "-" and "_" are
 * kept, white space is dropped and every other code point becomes one "_". For example, "My Tool!"
 * becomes "mytool_".
 */
#include "tovan/extension/extension_name.hpp"

#include <cstdint>

namespace tovan::extension {

namespace {

// Unicode White_Space.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes one code point at `i` and advances past it. A byte that starts no valid
// sequence counts as one code point of its own.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the string uses up one byte only, so the read below stays in
  // bounds.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives "_" and then "a".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

std::string normalize_extension_name(std::string_view name) {
  std::string out;
  // Enough for any input: each code point takes at least one byte and adds at most one.
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const std::uint32_t cp = next_code_point(name, i);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_') {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (!is_white_space(cp)) {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace tovan::extension
