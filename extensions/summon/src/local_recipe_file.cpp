/*
 * Finds and reads a recipe given by path or by bare name. A path is read directly, a reference of
 * a refused kind fails at once, and a name is tried in the search folders in order.
 */
#include "tovan/summon/local_recipe_file.hpp"

#include <fmt/format.h>

#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_loading.hpp>

namespace tovan::summon {

Result<recipe::LocatedRecipe> load_local_recipe_file(std::string_view reference, const os::Environment& env) {
  switch (recipe::classify_recipe_reference(reference)) {
    case recipe::RecipeReference::path:
      return recipe::read_recipe_file(reference, env);
    case recipe::RecipeReference::refused:
      return fail(fmt::format("Recipe file {} is not a json or yaml file", reference));
    case recipe::RecipeReference::name:
      break;
  }
  const auto folders = recipe::get_recipe_search_dirs(env);
  for (const auto& folder : folders) {
    // The folder order outweighs the extension: with folders A and B, "deploy" is tried as
    // A/deploy.yaml, A/deploy.json, B/deploy.yaml, then B/deploy.json, and the first one read
    // wins.
    for (const char* extension : {".yaml", ".json"}) {
      // A folder that does not hold the file is passed over without a word.
      if (auto found = recipe::read_recipe_file((folder / (std::string(reference) + extension)).string(), env)) return found;
    }
  }
  return fail(fmt::format("\u2139\ufe0f  Failed to retrieve {}.yaml or {}.json in {}", reference, reference,
                          recipe::search_folders_text(folders)));
}

}  // namespace tovan::summon
