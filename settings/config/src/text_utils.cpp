/*
 * Upper-cases text by scanning its bytes first; a byte of 0x80 or above selects the Unicode
 * mapping, and empty text counts as ASCII.
 */
#include "text_utils.hpp"

#include <tovan/unicode/case_mapping.hpp>

namespace tovan::config::detail {

std::string unicode_upper(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ::tovan::base::ascii_upper(s);
  return unicode::to_upper(s);
}

}  // namespace tovan::config::detail
