#pragma once
// The compact text of a value that its owner gives up, for a request body that may be
// many megabytes: each part of the value is freed once it is written, so the value and
// its text never both hold the whole body.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/json.hpp"
#include "tovan/json/writer.hpp"

namespace tovan::provider {

// The text `compact` writes; the value is left null.
std::string compact_taken(Json&& value);

// Text written at the end of the array a top-level member holds, after its items (and a
// comma when it has some): a list the caller writes itself instead of building a value.
// `bound` is at least the length `append` writes.
struct ArrayTail {
  std::string_view key;
  std::size_t bound = 0;
  std::function<void(std::string&)> append;
};
std::string compact_taken(Json&& value, const ArrayTail& tail);

// At least the length of `text` written as a JSON string.
std::size_t quoted_bound(std::string_view text);
// The pieces joined, written as one JSON string exactly as `compact` writes that string.
void append_json_string(std::string& out, std::span<const std::string_view> pieces);
// Only the length of that text.
void append_json_string(json::ByteCount& out, std::span<const std::string_view> pieces);

}  // namespace tovan::provider
