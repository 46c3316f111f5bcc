#pragma once
// One identifier per installation, kept in the state folder's `instance_id` file, read or
// made once per process.

#include <string>

namespace tovan::databricks {

const std::string& instance_id();

}  // namespace tovan::databricks
