/*
 * Converts between UTF-8 and UTF-16 with one ICU call each way: the output is sized for the worst
 * case, then cut to the length ICU reports, or to nothing if the call fails.
 */
#include "utf16.hpp"

#include <unicode/ustring.h>

#include <cstdint>

namespace tovan::unicode::detail {

namespace {
// One UTF-16 unit and three UTF-8 bytes, so a substitution stays within both size bounds below.
constexpr UChar32 kReplacement = 0xFFFD;
}

std::u16string to_utf16(std::string_view text) {
  // No UTF-8 byte becomes more than one UTF-16 unit.
  std::u16string out(text.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), kReplacement, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string to_utf8(std::u16string_view text) {
  // No UTF-16 unit becomes more than three UTF-8 bytes.
  std::string out(text.size() * 3, '\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                     static_cast<std::int32_t>(text.size()), kReplacement, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace tovan::unicode::detail
