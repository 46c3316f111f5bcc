#pragma once
// UTF-8 to ICU's UTF-16 and back, each ill-formed sequence or lone surrogate read as U+FFFD.

#include <string>
#include <string_view>

namespace tovan::unicode::detail {

[[nodiscard]] std::u16string to_utf16(std::string_view text);
[[nodiscard]] std::string to_utf8(std::u16string_view text);

}  // namespace tovan::unicode::detail
