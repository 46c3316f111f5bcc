#pragma once
// The recipe library on this machine: its folders, the recipes found in them and a stable
// identifier per recipe file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/unique_fd.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// The user's library ("recipes" in the configuration folder) when `global`, else the
// working folder's ".tovan/recipes".
[[nodiscard]] tovan::Result<std::filesystem::path> get_recipe_library_dir(
    bool global, const os::Environment& env = os::process_environment());

// The pieces of TOVAN_RECIPE_PATH split at every ";", empty ones kept; none when it is
// unset or not UTF-8. The recipe search folders and source discovery both read it here.
[[nodiscard]] std::vector<std::string> recipe_path_entries(const os::Environment& env = os::process_environment());

// ".", each piece of TOVAN_RECIPE_PATH, both library folders and the
// ".agents/recipes" folders of the working and home folders; resolved where they exist,
// sorted and listed once each.
[[nodiscard]] std::vector<std::filesystem::path> get_recipe_search_dirs(
    const os::Environment& env = os::process_environment());

struct LocalRecipe {
  std::filesystem::path path;
  Recipe recipe;  // decoded, neither rendered nor checked
};

// Every ".yaml" and ".json" regular file directly in the search folders that decodes; a
// file that does not is logged and left out. Never fails.
[[nodiscard]] std::vector<LocalRecipe> list_local_recipes(const os::Environment& env = os::process_environment());

// Reads and decodes one library file (the same steps as load_recipe_from_file).
[[nodiscard]] tovan::Result<Recipe> load_local_recipe_file(std::string_view path);

// 16 lower-case hexadecimal digits derived from the path text alone.
[[nodiscard]] std::string recipe_id(std::string_view path);

// SipHash with `c` compression and `d` finalisation rounds.
[[nodiscard]] std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d);

struct OpenError {
  std::error_code code;  // std::errc::invalid_argument for a path that is not a regular file
  std::string message;
};

// Opens a recipe file for reading after checking, before and after opening, that the path
// names a regular file ("Recipe path must reference a regular file").
[[nodiscard]] std::expected<os::UniqueFd, OpenError> open_recipe_file(const std::filesystem::path& path);

}  // namespace tovan::recipe
