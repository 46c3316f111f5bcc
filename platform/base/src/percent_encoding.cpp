/*
 * Writes and reads %XX escapes byte by byte, so the text need not be valid UTF-8. Decoding returns
 * nothing at the first broken escape unless told to keep it.
 */
#include "tovan/base/percent_encoding.hpp"

#include "tovan/base/text.hpp"

namespace tovan::base {

std::string percent_escape(std::string_view text, std::string_view kept, bool space_as_plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) { return percent_escape(text, "-._~", false); }

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && how.plus_is_space) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must lie inside the text: in "%4" i + 2 equals the size, so the escape counts as
    // broken.
    const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      if (!how.keep_broken) return std::nullopt;
      // Only the '%' is written; the characters after it are read afresh, so "%%41" becomes "%A".
      out += c;
      continue;
    }
    // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace tovan::base
