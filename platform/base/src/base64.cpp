/*
 * Converts bytes to and from base64 in either of two alphabets. Both encoding overloads pick an
 * alphabet and hand the raw bytes to one shared loop. Decoding looks each symbol up in a table
 * inverted at compile time from the same alphabet string, so the two directions cannot drift
 * apart. It stops at the first bad symbol, then checks padding, length and leftover bits, and
 * returns an error rather than partial output.
 */
#include "tovan/base/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tovan {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kInvalid = -1;

// Inverts an alphabet: a symbol's byte is the index and its six-bit value the entry, with kInvalid
// everywhere else. The values 0 to 63 fit a signed byte beside that -1.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

std::string encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool pad) {
  std::string out;
  // Each started group of three bytes takes four symbols: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = size - i;
  // One byte left over fills two symbols, the second ending in four zero bits; two bytes fill
  // three, the last ending in two zero bits.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) {
      out += "==";
    }
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) {
      out += '=';
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad) {
  return encode(bytes.data(), bytes.size(), alphabet == Base64Alphabet::url ? kUrl : kStandard, pad);
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                alphabet == Base64Alphabet::url ? kUrl : kStandard, pad);
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::url ? kUrlReverse : kStandardReverse;

  // The padding is split off first so that "=" inside the body reads as a bad character.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') {
    --body;
  }
  const std::size_t pads = text.size() - body;

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Without the cast a byte above 0x7F would be a negative index where char is signed.
    const std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) {
      return fail(fmt::format("invalid base64 character at offset {}", i));
    }
    // Old bits fall off the top of acc harmlessly, as at most 12 are pending. "TQ" brings 12 bits:
    // the byte 0x4D goes out and four stay.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }

  if (pads > 0) {
    // "=" completes the last group of four: one after three symbols, two after two.
    if (padding == Base64Padding::forbidden || pads > 2 || body % 4 + pads != 4) {
      return fail(fmt::format("invalid base64 padding at offset {}", body));
    }
  } else if (body % 4 == 1) {
    // A single symbol past the last full group holds six bits, too few for a byte.
    return fail("invalid base64 length");
  } else if (padding == Base64Padding::required && body % 4 != 0) {
    return fail("missing base64 padding");
  }
  // Bits left over after the last whole byte must be zero, so every byte string has
  // exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "TR" fails here at offset 1: it gives the same byte as "TQ" but leaves the bits 0001.
    return fail(fmt::format("invalid base64 trailing bits at offset {}", body - 1));
  }
  return out;
}

}  // namespace tovan
