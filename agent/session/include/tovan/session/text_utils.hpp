#pragma once
// Small text helpers on UTF-8: Unicode white space, trimming, splitting into words and
// cutting to a number of characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::session {

// The UTF-8 basics are shared with the other libraries.
using ::tovan::base::append_utf8;
using ::tovan::base::is_unicode_whitespace;
using ::tovan::base::is_valid_utf8;
using ::tovan::base::next_code_point;
using ::tovan::base::to_valid_utf8;
using ::tovan::base::trim_whitespace;
using ::tovan::base::truncate_with_ellipsis;

// Pieces between runs of white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view text);
// The pieces joined by single spaces.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

}  // namespace tovan::session
