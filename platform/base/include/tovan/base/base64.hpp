#pragma once
// Base64 in the two alphabets of RFC 4648: the standard one ("+/") and the URL-safe one
// ("-_"). Bytes travel as std::string; decoding reports bad input as an error value.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan {

enum class Base64Alphabet { standard, url };

// What decoding accepts at the end of the text.
enum class Base64Padding {
  required,   // length a multiple of four, "=" filling the last group
  forbidden,  // no "=" at all
  optional,   // either form, but a padded text must be padded correctly
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad);

// Standard alphabet with padding.
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::standard, true);
}
// URL-safe alphabet without padding (JWT, PKCE and the like).
inline std::string base64_url_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::url, false);
}
// URL-safe alphabet with padding.
inline std::string base64_url_encode_padded(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::url, true);
}

// Rejects characters outside the alphabet (whitespace included), wrong lengths, misplaced
// or missing padding, and non-zero bits after the last whole byte.
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

// Standard alphabet, padding required.
inline Result<std::string> base64_decode(std::string_view text) {
  return base64_decode(text, Base64Alphabet::standard, Base64Padding::required);
}
// URL-safe alphabet, with or without padding.
inline Result<std::string> base64_url_decode(std::string_view text) {
  return base64_decode(text, Base64Alphabet::url, Base64Padding::optional);
}

}  // namespace tovan
