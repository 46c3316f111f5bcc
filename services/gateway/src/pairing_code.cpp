#include "tovan/gateway/pairing_code.hpp"

#include <random>

#include <tovan/unicode/case_mapping.hpp>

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
  // Full upper case first: some letters outside ASCII become letters of the alphabet
  // (the long s gives "S", the st ligature "ST").
  std::string out;
  for (const char c : unicode::to_upper(text)) {
    if (c != ' ' && c != '-') out.push_back(c);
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
