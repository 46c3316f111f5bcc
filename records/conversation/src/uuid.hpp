#pragma once

#include <string>

namespace tovan::conversation::detail {

// A random version-4 UUID, 36 lower-case characters, from the system's random source.
std::string uuid_v4();

}  // namespace tovan::conversation::detail
