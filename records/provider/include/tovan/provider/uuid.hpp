#pragma once
// Random version-4 UUIDs from the system random source, 36 lower-case characters.

#include <string>

namespace tovan::provider {

std::string random_uuid_v4();

}  // namespace tovan::provider
