/*
 * Turns a domain name into its ASCII form along one of two paths. A name in ASCII with no "xn--"
 * label is lower-cased in place; any other goes to ICU's UTS #46 processor, which is opened at the
 * first such name and shared by later calls. Both paths give nothing for an empty result.
 */
#include "tovan/unicode/idna.hpp"

#include <unicode/uidna.h>

#include <cstdint>

namespace tovan::unicode {
namespace {

// Errors the web's settings do not count: hyphen places and DNS lengths.
constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* processor() {
  // The static is initialized once, even with several threads calling. A failed open is kept as
  // null too, so it is not tried again.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  return idna;
}

// ASCII without a punycode label needs only lower-casing, and no ICU.
bool plain_ascii(std::string_view domain) {
  std::size_t label = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return false;
    if (c == '.') label = i + 1;
    // The fourth byte of a label has been reached, so substr has all four. In "a.xn--b" the dot at
    // 1 sets label to 2, and at i = 5 the prefix is "xn--". Setting bit 0x20 makes the letters
    // match in either case.
    if (i == label + 3) {
      const auto prefix = domain.substr(label, 4);
      if ((prefix[0] | 0x20) == 'x' && (prefix[1] | 0x20) == 'n' && prefix[2] == '-' && prefix[3] == '-') return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (plain_ascii(domain)) {
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = processor();
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  // A first overflow reports the length needed, and the second attempt runs with a buffer of just
  // that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // ICU reports faults of the name in info.errors while status still says success, so both must
    // be looked at.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length == 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace tovan::unicode
