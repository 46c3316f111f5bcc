// Outside text cleaned for the terminal: what comes out is valid UTF-8 without an escape,
// a control character (line feeds and tabs aside) or a bidirectional control, and
// cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/base/text.hpp"
#include "tovan/output/terminal_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = tovan::output::clean_display_text(input);
  if (!tovan::base::is_valid_utf8(cleaned)) std::abort();
  std::size_t i = 0;
  while (i < cleaned.size()) {
    const char32_t c = tovan::base::next_code_point(cleaned, i);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f)) std::abort();
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c) {
      std::abort();
    }
  }
  if (tovan::output::clean_display_text(cleaned) != cleaned) std::abort();
  return 0;
}
