#pragma once
// The compact text of a value that its owner gives up, for a request body that may be
// many megabytes: each part of the value is freed once it is written, so the value and
// its text never both hold the whole body.

#include <string>

#include "tovan/base/json.hpp"

namespace tovan::provider {

// The text `compact` writes; the value is left null.
std::string compact_taken(Json&& value);

}  // namespace tovan::provider
