#pragma once
// How the text of an environment variable (or a configuration value written as text)
// becomes a typed value.

#include <string_view>

#include "tovan/base/json.hpp"

namespace tovan::config::base {

// The first that succeeds: the whole text as JSON; the trimmed, lower-cased text "true" or
// "false"; the trimmed text as a signed 64-bit integer ("+5", "007"); the trimmed text as a
// finite floating-point number ("1e3", ".5", "5."); else the untrimmed text as a string
// ("NaN", "inf", "yes", ""). Never fails.
[[nodiscard]] Json parse_env_value(std::string_view text);

}  // namespace tovan::config::base
