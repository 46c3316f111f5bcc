#pragma once
// Operations on ordered JSON values whose exact behaviour decides output: equality that
// keeps integers and floats apart, key removal by swapping in the last key, and members
// written only when they have a value.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/json/document.hpp"

namespace tovan::json {

// Equal when of the same kind with equal contents, recursively; objects compare key by
// key in order. An integer never equals a float (1 and 1.0 differ); a signed and an
// unsigned integer of the same value are equal.
[[nodiscard]] bool strict_equal(const Json& a, const Json& b);

// Removes `key` from an object by moving its last entry into the removed entry's place
// (keys [a, K, b, c] without K become [a, c, b]). Returns whether the key was there;
// a value that is not an object is left alone.
bool swap_remove(Json& object, std::string_view key);

// `value` under `key` when there is one; without one the object gets no member (not null).
template <class T>
void put_present(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

}  // namespace tovan::json
