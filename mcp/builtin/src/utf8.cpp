/*
 * Checks and repairs UTF-8 with ICU's U8_NEXT, which moves the index past one character or one
 * invalid sequence and makes c negative for the latter, so both loops advance on each pass.
 */
#include "tovan/mcp_builtin/utf8.hpp"

#include <unicode/utf8.h>

namespace tovan::mcp_builtin {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // These three bytes encode U+FFFD; one bad byte can become three, so the result may outgrow
      // the reserved size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace tovan::mcp_builtin
