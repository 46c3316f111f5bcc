#pragma once
// Loading recipe files: reading one checked file, rendering a recipe's template with the
// values it declares, and making sub-recipe paths absolute.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/recipe/located_recipe.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

inline constexpr std::size_t kMaxRecipeFileBytes = 1048576;

// "~" and "~/..." under the user's home; any other path as given.
[[nodiscard]] std::filesystem::path expand_tilde(std::string_view path,
                                                 const os::Environment& env = os::process_environment());

// One sub-recipe path against the recipe's folder: the canonical absolute path of an
// existing file, else "Sub-recipe file does not exist: <path>".
[[nodiscard]] tovan::Result<std::string> validate_sub_recipe_path(std::string_view path,
                                                                  const std::filesystem::path& recipe_dir);

// Rewrites each sub-recipe path that resolves against the folder of `recipe_file`; one
// that does not is left as written.
void resolve_sub_recipe_paths(Recipe& recipe, const std::filesystem::path& recipe_file);

// Reads and decodes a recipe file (tilde expanded) without rendering or checking it.
[[nodiscard]] tovan::Result<Recipe> load_recipe_from_file(std::string_view path);

struct BuiltRecipe {
  Recipe recipe;
  std::set<std::string> variables;  // what the unrendered template reads
};

// Renders a recipe text with "recipe_dir" and the declared parameters' defaults (includes
// come from `recipe_dir` only), decodes and checks it before and after rendering, and
// resolves its sub-recipe paths. A declared parameter without a default is
// "Missing required parameters: [\"a\", \"b\"]".
[[nodiscard]] tovan::Result<BuiltRecipe> build_recipe_from_template(std::string_view text,
                                                                    const std::string& recipe_dir);

}  // namespace tovan::recipe
