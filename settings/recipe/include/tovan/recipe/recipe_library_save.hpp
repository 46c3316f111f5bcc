#pragma once
// Writing a recipe into the user's recipe library: over a stored file, or as a new file
// named after its title that never replaces an existing one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// The file name stem a title gives: lower case, letters, digits, blanks and "-" only,
// blank runs joined by "-"; "untitled-recipe" when nothing is left.
[[nodiscard]] std::string recipe_file_stem(std::string_view title);

// Writes the recipe's YAML to `target` (which must be a regular file with one link), or,
// without one, to a new "<stem>.yaml" (then "<stem>-1.yaml", ...) in the global library
// folder, made when missing. Gives the path written.
[[nodiscard]] tovan::Result<std::filesystem::path> save_recipe_to_file(
    const Recipe& recipe, const std::optional<std::filesystem::path>& target,
    const os::Environment& env = os::process_environment());

}  // namespace tovan::recipe
