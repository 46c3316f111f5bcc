#pragma once
// The JSON value held inside messages: objects keep the insertion order of their keys.

#include <string>

#include "tovan/base/json.hpp"

namespace tovan::conversation {

using ::tovan::Json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// Indented JSON text (two spaces per level).
inline std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tovan::conversation
