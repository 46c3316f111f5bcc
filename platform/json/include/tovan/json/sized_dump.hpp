#pragma once
// The compact text the JSON library writes for a value (`dump` with invalid UTF-8 made
// U+FFFD), written into a string of its full size: a text of many megabytes grown by
// doubling would hold its last two buffers at once, half again the text.

#include <cstddef>
#include <string>
#include <string_view>

#include "tovan/base/json.hpp"

namespace tovan::json {

// At least the length of `text` written as a JSON string.
[[nodiscard]] std::size_t quoted_bound(std::string_view text);
// At least the length of `value`'s compact text, numbers counted at their widest.
[[nodiscard]] std::size_t compact_bound(const Json& value);
// `value.dump(-1, ' ', false, Json::error_handler_t::replace)`, byte for byte.
[[nodiscard]] std::string sized_dump(const Json& value);

}  // namespace tovan::json
