#pragma once
// A recipe file read whole, as text: its errors are the texts recipe commands show.

#include <filesystem>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::recipe::detail {

Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace tovan::recipe::detail
