#pragma once
// Running the user's editor program on a file in the foreground, never through a shell:
// the command text is split into the program and its arguments, the file path is appended
// as its own argument, and the call returns when the editor has exited.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::input {

// With a quote anywhere, POSIX shell quoting applies; otherwise the text is split at white
// space and backslashes stay as typed. Fails with "Invalid editor command: unmatched quotes
// in '<command>'" or "Empty editor command".
[[nodiscard]] Result<std::vector<std::string>> editor_argv(std::string_view command);

// Fails with the system's text when it cannot start or wait, and with "Editor exited with
// non-zero status: <code>" when the editor fails.
[[nodiscard]] Result<void> run_editor(std::string_view command, const std::filesystem::path& file);

}  // namespace tovan::input
