#include "tovan/gateway/pairing_code.hpp"

#include <random>

namespace tovan::gateway {

char pairing_code_char(std::uint32_t word) { return kPairingCodeAlphabet[word >> 27]; }

std::string generate_pairing_code() {
  // random_device reads the kernel's generator, so every draw is unpredictable.
  thread_local std::random_device device;
  std::string code;
  for (std::size_t i = 0; i < kPairingCodeLength; ++i) code.push_back(pairing_code_char(device()));
  return code;
}

std::string normalize_pairing_code(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == 0xC3 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9F) {
      out += "SS";  // the sharp s has no one-character capital
      ++i;
    } else {
      // Other letters outside ASCII never form a code; they stay as they are.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_pairing_code(std::string_view normalized) {
  if (normalized.size() != kPairingCodeLength) return false;
  for (char c : normalized) {
    if (kPairingCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace tovan::gateway
