#pragma once
// A domain name as a browser's URL parser writes it: UTS #46 processing to ASCII with the
// web's settings (non-transitional, no hyphen or DNS length checks, no STD3 rules).

#include <optional>
#include <string>
#include <string_view>

namespace tovan::unicode {

// "Bücher.Example" becomes "xn--bcher-kva.example"; ASCII comes back lower-cased. None for
// a name UTS #46 refuses (a bad "xn--" label, a disallowed character, a bidi fault) and
// for an empty result. `domain` is UTF-8.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tovan::unicode
