#pragma once
// The hint text of a working folder: the user's global hint files, then the project's
// hint files from the repository root down to the working folder. Read afresh each time
// a system prompt is built.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovan::hints {

// Where the user's global hint files live.
struct HintLocations {
  std::optional<std::filesystem::path> config_dir;  // every context file name in it
  std::optional<std::filesystem::path> agents_dir;  // its "AGENTS.md", when that name is used
  // The configuration folder and the user's ".agents" folder of the environment.
  static HintLocations from_environment();
};

// The nearest folder from `start` upward that holds a ".git" entry of any kind.
[[nodiscard]] std::optional<std::filesystem::path> find_git_root(const std::filesystem::path& start);

// The folders from the repository root (when there is one) down to the working folder.
[[nodiscard]] std::vector<std::filesystem::path> folder_chain(const std::filesystem::path& working_dir,
                                                              const std::optional<std::filesystem::path>& root);

// The assembled hint text; none when no hint file gave text.
[[nodiscard]] std::optional<std::string> load_hints(const std::filesystem::path& working_dir,
                                                    const std::vector<std::string>& names,
                                                    const HintLocations& locations);
// The same with the configured names and the environment's folders.
[[nodiscard]] std::optional<std::string> load_hints(const std::filesystem::path& working_dir);

}  // namespace tovan::hints
