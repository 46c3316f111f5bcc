#pragma once
// Pairing codes: six characters a chat user types to pair with a gateway, drawn from an
// alphabet without the look-alikes I, O, 0 and 1.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovan::gateway {

inline constexpr std::size_t kPairingCodeLength = 6;
inline constexpr std::string_view kPairingCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::int64_t kPairingCodeTtlSecs = 300;

// The character of one 32-bit draw: its top five bits index the alphabet.
[[nodiscard]] char pairing_code_char(std::uint32_t word);
// A fresh code from the system's random source.
[[nodiscard]] std::string generate_pairing_code();
// Upper case (the sharp s becomes "SS"), then every space and hyphen-minus removed.
[[nodiscard]] std::string normalize_pairing_code(std::string_view text);
[[nodiscard]] bool is_pairing_code(std::string_view normalized);

}  // namespace tovan::gateway
