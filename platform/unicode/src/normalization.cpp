#include "tovan/unicode/normalization.hpp"

#include "utf16.hpp"

#include <unicode/unorm2.h>

#include <cstdint>

namespace tovan::unicode {

namespace {

// Valid UTF-8 of code points below U+0300 only: no such character decomposes, has a
// combining class or composes with what precedes it, so the text is its own NFC.
bool below_combining_marks(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) continue;
    // C2..CB lead U+0080..U+02FF.
    if (byte < 0xC2 || byte > 0xCB || i + 1 == text.size()) return false;
    const auto next = static_cast<unsigned char>(text[++i]);
    if (next < 0x80 || next > 0xBF) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> to_nfc(std::string_view text) {
  if (below_combining_marks(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::u16string source = detail::to_utf16(text);
  std::u16string result(source.size() + 8, u'\0');
  std::int32_t length = unorm2_normalize(nfc, source.data(), static_cast<std::int32_t>(source.size()), result.data(),
                                         static_cast<std::int32_t>(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = unorm2_normalize(nfc, source.data(), static_cast<std::int32_t>(source.size()), result.data(),
                              static_cast<std::int32_t>(result.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  result.resize(static_cast<std::size_t>(length));
  return detail::to_utf8(result);
}

std::optional<bool> is_nfc(std::string_view text) {
  if (below_combining_marks(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::u16string source = detail::to_utf16(text);
  const UBool normalized = unorm2_isNormalized(nfc, source.data(), static_cast<std::int32_t>(source.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return normalized != 0;
}

}  // namespace tovan::unicode
