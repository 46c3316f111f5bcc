#pragma once
// Request bodies and stored JSON keep the insertion order of their keys.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/json.hpp"

namespace tovan::provider {

using ::tovan::Json;

// Removes `key` from the object by moving its last key into the removed key's place,
// the removal rule request bodies rely on. Returns the removed value, or nothing.
std::optional<Json> swap_remove(Json& object, std::string_view key);

// Compact JSON ("{"a":1}"), never throwing: invalid UTF-8 is replaced.
std::string compact(const Json& value);

// Strict parse of a whole text: one value and only JSON white space around it.
std::optional<Json> parse_strict(std::string_view text, std::string* error = nullptr);

}  // namespace tovan::provider
