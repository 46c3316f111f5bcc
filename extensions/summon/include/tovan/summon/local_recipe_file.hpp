#pragma once
// The recipe file behind a sub-recipe or a recipe source: a ".yaml" or ".json" path read
// as it stands, or a bare recipe name looked up in the recipe search folders.

#include <string_view>

#include <tovan/base/error.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/recipe/located_recipe.hpp>

namespace tovan::summon {

// A name is tried as <name>.yaml, then <name>.json, in each search folder in turn; a
// path-like text or a name with another extension is refused.
[[nodiscard]] Result<recipe::LocatedRecipe> load_local_recipe_file(
    std::string_view reference, const os::Environment& env = os::process_environment());

}  // namespace tovan::summon
