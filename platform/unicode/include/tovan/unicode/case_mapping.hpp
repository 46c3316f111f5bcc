#pragma once
// Full Unicode case mapping of UTF-8 text (ß to "SS", a final sigma, Turkish dotted I),
// through ICU's C functions only, so that the program can open ICU at its first use.

#include <string>
#include <string_view>

namespace tovan::unicode {

// The root locale's rules, or those of the process's default locale.
enum class CaseLocale { root, process };

// Each ill-formed sequence of `text` reads as U+FFFD; the result is valid UTF-8.
[[nodiscard]] std::string to_lower(std::string_view text, CaseLocale locale = CaseLocale::root);
[[nodiscard]] std::string to_upper(std::string_view text, CaseLocale locale = CaseLocale::root);

}  // namespace tovan::unicode
