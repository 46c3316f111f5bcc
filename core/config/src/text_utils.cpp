/*
 * Upper-cases text by Unicode rules, calling ICU only when some byte is 0x80 or above.
 */
#include "text_utils.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tovan::config::detail {

std::string unicode_upper(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ::tovan::base::ascii_upper(s);
  std::string out;
  // The root locale keeps the result independent of the machine's language.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace tovan::config::detail
