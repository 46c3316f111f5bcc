/*
 * Classifies and lower-cases text by code point, using a UTF-8 locale of its own so that the
 * process locale does not matter unless that one is unavailable.
 */
#include "unicode_text.hpp"

#include <locale.h>
#include <cwctype>
#include <wctype.h>

#include "tovan/base/text.hpp"

namespace tovan::recipe {

namespace {

// Character classes and lower-casing by Unicode, whatever locale the process runs in.
locale_t utf8_locale() {
  // Made once and kept for the life of the process. It is null if the system lacks this locale,
  // and the functions below then use the current one.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Expects valid UTF-8, since the length comes from the lead byte alone; unicode_lower repairs its
// input first. Bytes C3 89 give length 2 and (3 << 6) | 9 = 0xC9.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_space(char32_t c) {
  const locale_t loc = utf8_locale();
  return loc ? iswspace_l(static_cast<wint_t>(c), loc) != 0 : std::iswspace(static_cast<wint_t>(c)) != 0;
}
bool is_alnum(char32_t c) {
  const locale_t loc = utf8_locale();
  return loc ? iswalnum_l(static_cast<wint_t>(c), loc) != 0 : std::iswalnum(static_cast<wint_t>(c)) != 0;
}
char32_t lower(char32_t c) {
  const locale_t loc = utf8_locale();
  return static_cast<char32_t>(loc ? towlower_l(static_cast<wint_t>(c), loc) : std::towlower(static_cast<wint_t>(c)));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  for (char32_t c : code_points(base::to_valid_utf8(text))) base::append_utf8(out, lower(c));
  return out;
}

}  // namespace tovan::recipe
