#pragma once
// Styled fragments: text with terminal attributes and colours, carried only when colour
// output is enabled for the stream it goes to.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovan::output {

enum class Style : std::uint16_t {
  None = 0,
  Bold = 1 << 0,
  Dim = 1 << 1,
  Italic = 1 << 2,
  Red = 1 << 3,
  Green = 1 << 4,
  Yellow = 1 << 5,
  Magenta = 1 << 6,
  Cyan = 1 << 7,
  White = 1 << 8,
  Black = 1 << 9,
  OnCyan = 1 << 10,  // backgrounds
  OnRed = 1 << 11,
};

constexpr Style operator|(Style a, Style b) {
  return static_cast<Style>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr bool has(Style set, Style one) {
  return (static_cast<std::uint16_t>(set) & static_cast<std::uint16_t>(one)) != 0;
}

// The text between the style's escape sequence and a reset; the text alone when colour
// is off or the style is None.
[[nodiscard]] std::string paint(std::string_view text, Style style, bool colour);

// The same, decided by the current console's standard output or standard error.
[[nodiscard]] std::string out_style(std::string_view text, Style style);
[[nodiscard]] std::string err_style(std::string_view text, Style style);

// The text without escape sequences (CSI, OSC and two-byte escapes).
[[nodiscard]] std::string strip_escapes(std::string_view text);
// Terminal columns of the text once its escape sequences are removed.
[[nodiscard]] std::size_t display_width(std::string_view text);

}  // namespace tovan::output
