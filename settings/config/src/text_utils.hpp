#pragma once
// Text helpers of the configuration store on top of the shared ones.

#include <string>
#include <string_view>

#include "tovan/base/text.hpp"

namespace tovan::config::detail {

using ::tovan::base::ascii_lower;
using ::tovan::base::is_valid_utf8;
using ::tovan::base::next_code_point;
using ::tovan::base::trim_whitespace;

// Full Unicode upper-casing ("ß" becomes "SS"); ASCII text takes a fast path.
[[nodiscard]] std::string unicode_upper(std::string_view s);

}  // namespace tovan::config::detail
