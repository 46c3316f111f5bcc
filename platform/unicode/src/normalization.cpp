#include "tovan/unicode/normalization.hpp"

#include "utf16.hpp"

#include <unicode/unorm2.h>

#include <cstdint>

namespace tovan::unicode {

namespace {

// Code points that NFC never decomposes, reorders or composes with what precedes them
// (quick check Yes, combining class 0): below U+0300, most punctuation, arrows, box drawing,
// symbols, dingbats, emoji and their variation selectors. Text of these only is its own NFC.
bool nfc_inert(char32_t c) {
  return c < 0x300 || (c >= 0x2002 && c <= 0x206F) || (c >= 0x2190 && c <= 0x21FF) ||
         (c >= 0x2500 && c <= 0x27BF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F300 && c <= 0x1FAFF);
}

// Valid UTF-8 of NFC-inert code points only.
bool below_combining_marks(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    if (!nfc_inert(c)) return false;
    i += length;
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
