#pragma once
// `tovan validate-extensions FILE`: checks a bundled-extensions.json file entry by entry.

#include <filesystem>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::cli::commands {

// "✓ All N extensions validated successfully.", or an error whose text is the whole
// report: the heading, an empty line and one indented line per faulty entry.
[[nodiscard]] Result<std::string> validate_bundled_extensions(const std::filesystem::path& path);

}  // namespace tovan::cli::commands
