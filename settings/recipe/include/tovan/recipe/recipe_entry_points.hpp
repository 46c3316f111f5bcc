#pragma once
// The two recipe-loading entry points the configuration side offers: a recipe text with
// the folder it lies in, and a recipe file by its path.

#include <filesystem>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// Renders, decodes and checks the text with `dir` as the recipe's own folder. A folder
// whose name is not valid UTF-8 is "Error getting recipe directory".
[[nodiscard]] tovan::Result<Recipe> load_recipe_in_dir(std::string_view text, const std::filesystem::path& dir);

// Reads and decodes the file, then resolves its sub-recipe paths against its folder.
[[nodiscard]] tovan::Result<Recipe> load_recipe_from_path(std::string_view path);

}  // namespace tovan::recipe
