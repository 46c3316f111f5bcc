#pragma once
// Percent-encoding of URL parts and form fields, and its decoding.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::base {

// ASCII letters and digits and the `kept` marks stay; with `space_as_plus` a space is '+';
// every other byte is %XX in capitals.
[[nodiscard]] std::string percent_escape(std::string_view text, std::string_view kept, bool space_as_plus);

// The unreserved characters of a URI (ASCII letters, digits and "-._~") kept, every other
// byte as %XX: a path segment or query value of any text.
[[nodiscard]] std::string percent_encode(std::string_view text);

struct PercentDecoding {
  bool plus_is_space = false;  // a form field's '+'
  bool keep_broken = false;    // a '%' without two hexadecimal digits stays as written
};

// "%XY" becomes the byte XY; nothing when an escape is broken, unless `how` keeps it.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how = {});

}  // namespace tovan::base
