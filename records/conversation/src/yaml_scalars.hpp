#pragma once
// The scalar forms the YAML form writes and reads: null words, boolean words, integers
// and floats in their accepted notations, and the test for strings safe to write plain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::conversation::yaml {

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_or_replaced(std::string_view s);

bool is_null_word(std::string_view s);  // "~", "null", "Null", "NULL"
std::optional<bool> bool_word(std::string_view s);

// 128-bit magnitudes, which the integer forms need beyond 64 bits.
__extension__ typedef unsigned __int128 Uint128;

// An integer scalar: decimal with an optional sign, or 0x / 0o / 0b with an optional sign
// in front of the prefix. `bits128` is false when the magnitude needs more than 128 bits.
struct Integer {
  bool negative = false;
  Uint128 magnitude = 0;
  bool fits128 = true;
};
std::optional<Integer> parse_integer(std::string_view s);

// A float scalar in decimal notation or one of the special words; an overflow gives an
// infinity.
std::optional<double> parse_float(std::string_view s);
// Whether the text is one of the special words .inf, -.inf, .nan (and their case forms).
bool is_special_float_word(std::string_view s);

// Whether a string reads back as itself when written as a plain scalar.
bool plain_safe(std::string_view s);

}  // namespace tovan::conversation::yaml
