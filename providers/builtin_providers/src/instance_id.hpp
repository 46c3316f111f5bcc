#pragma once
// One identifier per installation, kept in the state folder's `instance_id` file, read or
// made once per process.

#include <string>

namespace tovan::builtin_providers {

const std::string& instance_id();

}  // namespace tovan::builtin_providers
