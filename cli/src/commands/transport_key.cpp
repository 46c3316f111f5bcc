#include "tovan/cli/commands/transport_key.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/cli/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/random.hpp"

namespace tovan::cli {

std::string generate_transport_key() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key = "tovan-acp-";
  std::array<std::uint8_t, 64> bytes{};
  while (key.size() < 10 + 32) {
    auto filled = os::fill_random(bytes);
    if (!filled) {
      // A short or predictable key would open the proxy to guessing; a working kernel never gets here.
      log::error(kLogTarget, "Failed to draw a transport key: " + filled.error().display());
      std::abort();
    }
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const std::uint32_t draw = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                                 (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
      // The top six bits; 62 and 63 are drawn again so every character is equally likely.
      const auto index = draw >> 26;
      if (index >= alphabet.size() || key.size() >= 10 + 32) continue;
      key.push_back(alphabet[index]);
    }
  }
  return key;
}

}  // namespace tovan::cli
