#include "tovan/cli/recipes/locate_recipe.hpp"

#include "tovan/cli/recipes/github_recipe.hpp"

namespace tovan::cli::recipes {

Result<recipe::LocatedRecipe> locate_recipe(std::string_view name) {
  auto local = recipe::find_local_recipe_file(name);
  if (local) return local;
  // The repository's answer, found or not, stands in for the local miss.
  if (auto repo = github_recipe_repo()) return fetch_recipe_from_github(name, *repo);
  return local;
}

}  // namespace tovan::cli::recipes
