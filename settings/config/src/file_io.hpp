#pragma once
// File reading shared by the configuration and secrets files.

#include <filesystem>
#include <optional>
#include <string>

#include "tovan/config/config_error.hpp"
#include "tovan/os/error.hpp"

namespace tovan::config::detail {

// Whether the file's metadata can be read (links followed); false in practice when the
// file does not exist.
[[nodiscard]] bool has_metadata(const std::filesystem::path& path);

// The whole file as UTF-8 text, or a FileError; one larger than a YAML document may be is refused.
[[nodiscard]] ConfigResult<std::string> read_text_file(const std::filesystem::path& path);

// The text of a system error: "No such file or directory (os error 2)".
[[nodiscard]] std::string io_error_text(std::error_code code);
[[nodiscard]] ConfigError file_error(const os::Error& e);

}  // namespace tovan::config::detail
