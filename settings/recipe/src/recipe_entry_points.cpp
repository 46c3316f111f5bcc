/*
 * Loads recipes either from text plus a directory or from a file path, passing failures back to
 * the caller as a Result.
 */
#include "tovan/recipe/recipe_entry_points.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/recipe/recipe_loading.hpp"

namespace tovan::recipe {

tovan::Result<Recipe> load_recipe_in_dir(std::string_view text, const std::filesystem::path& dir) {
  const std::string& name = dir.native();
  if (!base::is_valid_utf8(name)) return tovan::fail("Error getting recipe directory");
  TOVAN_TRY(auto built, build_recipe_from_template(text, name));
  return std::move(built.recipe);
}

tovan::Result<Recipe> load_recipe_from_path(std::string_view path) {
  auto recipe = load_recipe_from_file(path);
  if (!recipe) return recipe;
  // Runs only after a successful load, and uses the tilde-expanded path as the base for sub-recipe
  // paths.
  resolve_sub_recipe_paths(*recipe, expand_tilde(path));
  return recipe;
}

}  // namespace tovan::recipe
