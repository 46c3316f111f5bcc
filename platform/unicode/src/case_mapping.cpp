#include "tovan/unicode/case_mapping.hpp"

#include "utf16.hpp"

#include <unicode/ustring.h>

#include <cstdint>

namespace tovan::unicode {

namespace {

using CaseFunction = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*, UErrorCode*);

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string mapped(std::string_view text, CaseLocale locale, CaseFunction map) {
  const std::u16string source = detail::to_utf16(text);
  // "" names the root locale, a null pointer the process's default one.
  const char* name = locale == CaseLocale::root ? "" : nullptr;
  std::u16string result(source.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = map(result.data(), static_cast<std::int32_t>(result.size()), source.data(),
                            static_cast<std::int32_t>(source.size()), name, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Full mappings may lengthen the text (ß to "SS"): the first call told by how much.
    result.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = map(result.data(), static_cast<std::int32_t>(result.size()), source.data(),
                 static_cast<std::int32_t>(source.size()), name, &status);
  }
  if (U_FAILURE(status)) return detail::to_utf8(source);
  result.resize(static_cast<std::size_t>(length));
  return detail::to_utf8(result);
}

}  // namespace

// The root locale maps ASCII letters as ASCII does, and nothing else in ASCII: such text
// needs no ICU (and the program does not open it). A process locale may map 'I' otherwise.
std::string to_lower(std::string_view text, CaseLocale locale) {
  if (locale == CaseLocale::root && is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return mapped(text, locale, &u_strToLower);
}

std::string to_upper(std::string_view text, CaseLocale locale) {
  if (locale == CaseLocale::root && is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapped(text, locale, &u_strToUpper);
}

}  // namespace tovan::unicode
