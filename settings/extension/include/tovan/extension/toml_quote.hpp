#pragma once
// Texts written as TOML basic strings, for agents that take extension settings as
// configuration overrides.

#include <string>
#include <string_view>

namespace tovan::extension {

// Double quotes around the text; \b \t \n \f \r \" \\ escaped, the other controls
// (U+0000-U+001F, U+007F-U+009F) as \uXXXX in upper-case hex, everything else as is.
[[nodiscard]] std::string quote_toml_string(std::string_view text);

}  // namespace tovan::extension
