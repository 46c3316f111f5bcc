#pragma once
// The file paths a tool call names: its "path" argument, and the words of its "command"
// argument that look like paths (they hold a "." or a "\").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::hints {

// Words of a command line by POSIX shell rules; none for an unterminated quote.
[[nodiscard]] std::optional<std::vector<std::string>> shell_words(std::string_view command);

// Relative paths are joined to the working folder, nothing is normalised and the file
// system is not asked; paths that are not valid UTF-8 are left out.
[[nodiscard]] std::vector<std::filesystem::path> tool_call_paths(const std::optional<Json>& arguments,
                                                                 const std::filesystem::path& working_dir);

}  // namespace tovan::hints
