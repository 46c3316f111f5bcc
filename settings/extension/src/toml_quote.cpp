/*
 * Wraps text as a TOML basic string, with escapes for quotes, backslashes and control characters.
 */
#include "tovan/extension/toml_quote.hpp"

#include <fmt/format.h>

namespace tovan::extension {

std::string quote_toml_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, 0xC3 would be negative and pass the c < 0x20 test below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080-U+009F are two bytes in UTF-8: C2 80 to C2 9F.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace tovan::extension
