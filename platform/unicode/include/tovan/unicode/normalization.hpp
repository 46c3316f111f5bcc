#pragma once
// Unicode Normalization Form C of UTF-8 text, through ICU's C functions.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::unicode {

// The NFC form of `text` (an ill-formed sequence reads as U+FFFD), or nothing when ICU's
// normalization data cannot be had.
[[nodiscard]] std::optional<std::string> to_nfc(std::string_view text);
// Whether `text` is already in NFC, or nothing when ICU cannot tell.
[[nodiscard]] std::optional<bool> is_nfc(std::string_view text);

}  // namespace tovan::unicode
