#pragma once
// Finding the recipe a user names: the local recipe folders first, then the configured
// GitHub repository.

#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/recipe/located_recipe.hpp"

namespace tovan::cli::recipes {

[[nodiscard]] Result<recipe::LocatedRecipe> locate_recipe(std::string_view name);

}  // namespace tovan::cli::recipes
