#pragma once
// Which file names are hint files: the setting CONTEXT_FILE_NAMES (a list of names),
// else ".tovanhints" and "AGENTS.md".

#include <string>
#include <vector>

namespace tovan::config {
class Config;
}

namespace tovan::hints {

// Read afresh at every call; any error of the setting gives the default names.
[[nodiscard]] std::vector<std::string> context_file_names(const config::Config& config);
// The same through the process's settings store.
[[nodiscard]] std::vector<std::string> context_file_names();

}  // namespace tovan::hints
