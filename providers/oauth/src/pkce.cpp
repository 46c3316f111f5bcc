/*
 * Supplies the text building blocks of the sign-in: random strings, unpadded base64url in both
 * directions, SHA-256 and lower-case hex. s256_challenge chains the hash into base64url, while the
 * token cache chains it into hex for its file names.
 */
#include "tovan/oauth/pkce.hpp"

#include <openssl/evp.h>

#include <optional>

#include "tovan/os/random.hpp"

namespace tovan::oauth {

Result<std::string> random_text(std::size_t length, std::string_view alphabet) {
  // With 64 symbols the low six bits of a random byte are an index, and each symbol is hit by
  // exactly 4 of the 256 byte values, so none is favoured.
  if (alphabet.size() != 64) return fail("Failed to draw a random text: the alphabet must have 64 symbols");
  auto bytes = os::random_bytes(length);
  if (!bytes) return fail(bytes.error().display());
  std::string out;
  out.reserve(length);
  for (auto b : *bytes) out += alphabet[static_cast<unsigned char>(b) & 63];
  return out;
}

std::string base64url(std::string_view bytes) {
  // The encoder writes 4 characters for each started group of 3 bytes and then a NUL that its
  // return value leaves out: 32 bytes need 44 + 1, and 43 remain once the padding is gone.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// "TQ" gives 19 and 16, so acc is 1232 with 12 bits; the top 8 are 77, 'M', and the 4 left over
// are zero. "TR" leaves 1 there and is refused.
std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A lone trailing symbol carries fewer than 8 bits: not a valid encoding.
  if (bits >= 6) return std::nullopt;
  // Bits left over must be zero, so that each text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string to_lower_hex(std::string_view digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (char c : digest) {
    // A plain char may be negative, which would make the shifted value a bad index.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string s256_challenge(std::string_view verifier) { return base64url(sha256(verifier)); }

}  // namespace tovan::oauth
