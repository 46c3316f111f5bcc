/*
 * Reads and writes UTF-8 and builds trimming, splitting, lower-casing and escaping on top of it.
 * One length check decides what is well formed; the decoder uses it and turns each bad byte into
 * U+FFFD, and the functions that walk characters go through that decoder with an index it
 * advances. A step of one byte that yields U+FFFD therefore marks a bad byte, since the real
 * character takes three. The ASCII helpers work on bytes and leave those above 0x7F as they are.
 */
#include "tovan/base/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <utility>

#include <fmt/format.h>

namespace tovan::base {

// The range 0x2000 to 0x200A stops short of the zero-width space U+200B, which lacks the
// White_Space property and so never splits or trims.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The index must be inside the text, as its byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  char32_t min = 0;
  char32_t cp = 0;
  // The lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values
  // past U+10FFFF, so they match no range.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is never read past it.
  if (text.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The lead byte alone does not rule out everything: E0 80 80 decodes to 0, below the minimum
  // 0x800, and ED A0 80 to the surrogate U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  const std::size_t n = utf8_sequence_length(s, i);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  // Indexed by sequence length; each mask keeps the payload bits of that length's lead byte.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// The caller must pass a Unicode scalar value, as nothing here refuses surrogates or larger
// numbers. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, most of a long text, eight bytes at a time.
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
      // Copying through memcpy allows any alignment. The mask tests the top bit of all eight
      // bytes, so byte order does not matter; on a hit i stays put and the code below takes over.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    // U+FFFD itself is valid; a replacement for a bad byte advances by one byte only.
    if (next_code_point(text, i) == 0xFFFD && i - at == 1) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each bad byte gets its own U+FFFD of three bytes, so the result can outgrow the reserve: a
  // cut-off E2 82 becomes two of them.
  for (std::size_t i = 0; i < text.size();) append_utf8(out, next_code_point(text, i));
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    (void)next_code_point(text, i);
  }
  // Characters are counted first, so a text that fits comes back unchanged, even with invalid
  // bytes, each of which counts as one character.
  if (count <= max_chars) {
    return std::string(text);
  }
  // With max_chars 5, "abcdef" keeps two characters and becomes "ab...". The test stops the
  // unsigned subtraction from wrapping, and the walk below stays in bounds because keep is less
  // than count.
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < keep; ++n) {
    (void)next_code_point(text, i);
  }
  return std::string(text.substr(0, i)) + "...";
}

namespace {

bool ascii_whitespace(char c, Whitespace set) {
  return c == ' ' || c == '\t' || (set == Whitespace::ascii && c >= '\n' && c <= '\r');
}

// The white space bounds of `text`: where its first non-space character begins and where
// its last one ends (both text.size() when it is all space).
std::pair<std::size_t, std::size_t> content_bounds(std::string_view text, Whitespace set) {
  // These sets are pure ASCII, and no byte of a longer UTF-8 sequence is below 0x80, so scanning
  // bytes from both ends cannot cut a character.
  if (set != Whitespace::unicode) {
    std::size_t begin = 0;
    while (begin < text.size() && ascii_whitespace(text[begin], set)) ++begin;
    std::size_t end = text.size();
    while (end > begin && ascii_whitespace(text[end - 1], set)) --end;
    return {begin, begin == text.size() ? text.size() : end};
  }
  // Unicode spaces vary in length, so one forward pass finds both ends. begin at text.size() means
  // no content yet, and end moves past each non-space character, so the last one decides.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_unicode_whitespace(next_code_point(text, i))) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  return {begin, begin == text.size() ? text.size() : end};
}

}  // namespace

std::string_view trim_whitespace(std::string_view text, Whitespace set) {
  const auto [begin, end] = content_bounds(text, set);
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::string_view trim_leading_whitespace(std::string_view text, Whitespace set) {
  return text.substr(content_bounds(text, set).first);
}

std::string_view trim_trailing_whitespace(std::string_view text, Whitespace set) {
  const auto [begin, end] = content_bounds(text, set);
  // All-space text has its end bound at text.size(), so without this test it would come back
  // untrimmed.
  return begin == text.size() ? std::string_view() : text.substr(0, end);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open; a space closes an open piece and any other character opens
  // one.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_unicode_whitespace(next_code_point(text, i));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Callers test for a negative result, which no digit gives.
  return -1;
}

std::string unicode_lower(std::string_view text) {
  // The C.UTF-8 tables give each character's own lower case; the one unconditional
  // mapping to more than one character is added by hand.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c == U'\u0130') {
      // The two bytes after the "i" are U+0307, the combining dot above.
      out += "i\xCC\x87";
      continue;
    }
    const auto wide = static_cast<wint_t>(c);
    // If the locale could not be created, the process's current one is used instead.
    append_utf8(out, static_cast<char32_t>(loc ? towlower_l(wide, loc) : std::towlower(wide)));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// A control as it is shown: ESC as "\e", the other C0 controls and DEL in caret notation
// ("^G", "^M", "^?"), the C1 controls by their code ("\u009b").
void append_visible_control(std::string& out, char32_t c) {
  // ESC is tested first, since the caret branch below would also match it and give "^[".
  if (c == 0x1b) {
    out += "\\e";
  } else if (c < 0x20) {
    out += '^';
    // Adding 0x40 gives the letter of caret notation: 0x07 becomes 0x47, 'G'.
    out += static_cast<char>(c + 0x40);
  } else if (c == 0x7f) {
    out += "^?";
  } else {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    // This runs on decoded characters, so C2 9B is shown as the control U+009B, while a 9B inside
    // a longer character is left alone.
    if ((c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f)) {
      append_visible_control(out, c);
    } else if (c == 0xFFFD && i - start == 1) {
      // A stray byte: some terminals read a lone 0x9b as the start of a sequence.
      append_utf8(out, c);
    } else {
      // A real U+FFFD in the text also ends up here and is copied with its three bytes.
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace tovan::base
