#pragma once
// Whole-file reads and the write through a temporary file renamed over the target.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tovan::computer_controller {

// The file's bytes, or the system's error (a folder gives "Is a directory").
[[nodiscard]] std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`.
[[nodiscard]] std::expected<void, std::error_code> write_file_bytes(const std::filesystem::path& path,
                                                                   std::string_view bytes);

// Writes `bytes` to `temporary`, then renames it over `target`. On failure the temporary
// file is removed and the target keeps what it held.
[[nodiscard]] std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                               const std::filesystem::path& temporary,
                                                               std::string_view bytes);

// The system's text of an error, without the category's name.
[[nodiscard]] std::string error_text(const std::error_code& ec);

}  // namespace tovan::computer_controller
