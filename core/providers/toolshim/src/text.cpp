/*
 * Walks UTF-8 text one character at a time so that white space beyond ASCII is recognised.
 * Trimming and splitting both step with the same decoder and return views into the caller's text,
 * so that text must outlive the results. Validation and ASCII lower-casing work on bytes alone.
 */
#include "text.hpp"

namespace tovan::toolshim::text {

// The index must be below the size on entry, and it moves by at least one byte, so scanning loops
// end. For E2 82 AC the lead gives 2, then 0x82, then 0x20AC, and the index moves by 3.
char32_t next(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = c;
  if (c >= 0xF0 && c < 0xF8) { len = 4; cp = c & 0x07; }
  else if (c >= 0xE0 && c < 0xF0) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xC0 && c < 0xE0) { len = 2; cp = c & 0x1F; }
  if (len > 1 && i + len <= s.size()) {
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      // A broken sequence consumes only its lead byte, so the bytes after it are decoded afresh.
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

bool is_white_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The end moves past each non-white character while the start is set once, so inner white space
// stays. Text with nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t i = 0, start = s.size(), end = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (!is_white_space(next(s, i))) {
      if (start == s.size()) start = at;
      end = i;
    }
  }
  return start == s.size() ? std::string_view() : s.substr(start, end - start);
}

// Runs of white space produce no empty pieces; the last word is added after the loop because no
// separator closes it.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    if (is_white_space(next(s, i))) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, at - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
    }
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A length of 0 marks a byte that cannot begin a character, such as a stray continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tovan::toolshim::text
