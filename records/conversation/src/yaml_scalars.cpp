/*
 * Decides which kind the text of a scalar belongs to, and whether a string may be written without
 * quotes. The parsers must match the whole text and return nothing otherwise, so a caller can try
 * one kind after another; plain decimal integers also match the float grammar, which makes the
 * order of those attempts matter. plain_safe works from the other side and refuses text that could
 * be taken for another kind.
 */
#include "yaml_scalars.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "tovan/base/text.hpp"

namespace tovan::conversation::yaml {

std::string valid_utf8_or_replaced(std::string_view text) {
  if (base::is_valid_utf8(text)) {
    return std::string(text);
  }
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // One U+FFFD stands for each ill-formed sequence that U8_NEXT steps over, which can be
      // longer than one byte.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// yes, no, on and off are not booleans here, although plain_safe refuses them for the sake of
// other readers.
std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") {
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    return false;
  }
  return std::nullopt;
}

std::optional<Integer> parse_integer(std::string_view s) {
  Integer out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'o' || s[i + 1] == 'b')) {
    base = s[i + 1] == 'x' ? 16 : (s[i + 1] == 'o' ? 8 : 2);
    i += 2;
  }
  // Nothing is left after the sign or prefix: an empty text, a lone + and 0x end here.
  if (i == s.size()) {
    return std::nullopt;
  }
  // A decimal with a leading zero is not an integer: 0 passes, 007 does not.
  if (base == 10 && s.size() - i >= 2 && s[i] == '0') {
    return std::nullopt;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Catches digits too large for the base, such as the 2 in 0b12 or the 8 in 0o8.
    if (digit >= base) {
      return std::nullopt;
    }
    const Uint128 max = ~static_cast<Uint128>(0);
    // Tested before multiplying, so magnitude never wraps. After an overflow the loop still checks
    // the remaining characters, and magnitude no longer holds the value.
    if (out.fits128 && out.magnitude > (max - digit) / base) {
      out.fits128 = false;
    }
    if (out.fits128) {
      out.magnitude = out.magnitude * base + digit;
    }
  }
  return out;
}

bool is_special_float_word(std::string_view s) {
  static constexpr std::array<std::string_view, 12> words = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
                                                             "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  for (auto w : words) {
    if (s == w) {
      return true;
    }
  }
  return false;
}

// Checks the grammar by hand, because strtod alone would also take inf, hexadecimal floats and
// text with a tail. 1. and .5 pass; a lone point and 1e do not.
std::optional<double> parse_float(std::string_view s) {
  if (is_special_float_word(s)) {
    if (s.find("nan") != std::string_view::npos || s.find("NaN") != std::string_view::npos ||
        s.find("NAN") != std::string_view::npos) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
    }
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) {
      return std::nullopt;
    }
  } else {
    if (digits() == 0) {
      return std::nullopt;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return std::nullopt;
    }
  }
  if (i != s.size()) {
    return std::nullopt;
  }
  // strtod needs a terminated string, which a view does not promise. 1e400 comes back as infinity.
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

bool plain_safe(std::string_view s) {
  if (s.empty() || !base::is_valid_utf8(s)) {
    return false;
  }
  static constexpr std::string_view first_forbidden = "-?:,[]{}#&*!|>'\"%@` \t";
  if (first_forbidden.find(s.front()) != std::string_view::npos) {
    return false;
  }
  if (s.back() == ' ' || s.back() == '\t') {
    return false;
  }
  for (unsigned char c : s) {
    // Colons, commas and brackets are refused anywhere, not just where they would act as syntax,
    // so a:b is quoted as well.
    if (c < 0x20 || c == 0x7F || c == ':' || c == '#' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') {
      return false;
    }
  }
  if (s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
      s.find("\xE2\x80\xA9") != std::string_view::npos || s.find("\xEF\xBB\xBF") != std::string_view::npos) {
    return false;
  }
  // Anything a reader could take for a number, a boolean or null stays quoted, in every
  // YAML version's reading.
  const unsigned char c0 = static_cast<unsigned char>(s[0]);
  // A leading digit rules out dates such as 2024-01-01 along with numbers. Negative numbers were
  // already refused by their first character.
  if (std::isdigit(c0) || ((c0 == '+' || c0 == '.') && s.size() > 1)) {
    return false;
  }
  std::string lower;
  for (char c : s) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Compared in lower case, so NO is caught too. The short words are booleans and << is the merge
  // key in YAML 1.1.
  static constexpr std::array<std::string_view, 11> reserved = {"true", "false", "yes", "no", "on",  "off",
                                                                 "y",    "n",     "null", "~", "<<"};
  for (auto r : reserved) {
    if (lower == r) {
      return false;
    }
  }
  return true;
}

}  // namespace tovan::conversation::yaml
