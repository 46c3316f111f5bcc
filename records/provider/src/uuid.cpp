/*
 * Makes a random version 4 UUID as 36 characters of lower-case hex, drawing its 16 bytes from the
 * system's random source.
 */
#include "tovan/provider/uuid.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace tovan::provider {

std::string random_uuid_v4() {
  std::random_device rd;  // the system's random source
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t r = rd();
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  // The high nibble becomes the version, so 0xAB turns into 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become the variant 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

}  // namespace tovan::provider
