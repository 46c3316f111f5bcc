#pragma once
// The small pieces every browser sign-in shares: random texts drawn from the system's
// secure generator, base64url, SHA-256 and the S256 code challenge.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::oauth {

// Each character is the low 6 bits of one random byte used as an index into the
// 64-symbol `alphabet`, so the choice is uniform.
Result<std::string> random_text(std::size_t length, std::string_view alphabet);

// RFC 4648 section 5, without padding.
std::string base64url(std::string_view bytes);
// Decodes base64url with or without padding; none on a character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

// The 32 raw digest bytes.
std::string sha256(std::string_view bytes);
// Lower-case hexadecimal, high nibble first.
std::string to_lower_hex(std::string_view digest);

// base64url(SHA-256(verifier)) as RFC 7636 S256 wants it.
std::string s256_challenge(std::string_view verifier);

}  // namespace tovan::oauth
