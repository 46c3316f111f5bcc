#pragma once
// The recipes a working folder brings: those a name lookup finds in the folder itself, its
// ".tovan/recipes" and its ".agents/recipes", less the folders the user keeps recipes in
// (the library, TOVAN_RECIPE_PATH, the home folder's ".agents/recipes"). What they would
// start (stdio extensions, retry checks and the on-failure command) counts among the
// folder's commands, so it runs only in a trusted folder.

#include <filesystem>
#include <string>
#include <vector>

#include "tovan/folder_trust/folder_trust.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// The folder's own recipe folders that exist, canonical.
[[nodiscard]] std::vector<std::filesystem::path> folder_recipe_dirs(
    const std::filesystem::path& folder, const os::Environment& env = os::process_environment());

// Whether a name lookup that found `file` took it from one of those folders.
[[nodiscard]] bool is_folder_recipe(const std::filesystem::path& file, const std::filesystem::path& folder,
                                    const os::Environment& env = os::process_environment());

// The commands the recipe would start, each origin naming `file` as the folder sees it.
[[nodiscard]] std::vector<folder_trust::FolderCommand> recipe_commands(const Recipe& recipe,
                                                                      const std::filesystem::path& file,
                                                                      const std::filesystem::path& folder);

// The commands of every recipe in the folder's recipe folders, each read with its
// parameters' defaults where it renders so, else as written.
[[nodiscard]] std::vector<folder_trust::FolderCommand> folder_recipe_commands(
    const std::filesystem::path& folder, const os::Environment& env = os::process_environment());

}  // namespace tovan::recipe
