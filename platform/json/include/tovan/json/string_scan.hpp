#pragma once
// Following JSON text (whole, cut off or malformed) a character at a time to tell the
// characters inside its strings from those outside, so that a scan for brackets passes
// over quoted ones.

namespace tovan::json {

struct StringScan {
  bool in_string = false;
  // The last character inside a string was a backslash.
  bool escaped = false;

  // True when `c` stands outside every string; the quotes that open and close one count
  // as inside.
  bool outside(char c) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      return false;
    }
    if (c == '"') {
      in_string = true;
      return false;
    }
    return true;
  }
};

}  // namespace tovan::json
