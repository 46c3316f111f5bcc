#pragma once
// Filling a recipe's parameters from the command line, defaults and the terminal, and
// rendering it with them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/cli/recipes/print_recipe.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::cli::recipes {

using ParamPairs = std::vector<std::pair<std::string, std::string>>;

// Run mode asks for user_prompt values and reads file parameters; report mode does
// neither and lists every value it lacks as missing.
enum class CollectMode { run, report };

struct CollectedValues {
  ParameterMap values;
  std::vector<std::string> missing;  // declaration order
};

[[nodiscard]] Result<CollectedValues> collect_parameter_values(const std::vector<recipe::RecipeParameter>& declared,
                                                               const ParamPairs& pairs, const std::string& recipe_dir,
                                                               CollectMode mode);

// Locates, checks, fills and renders the recipe; sub-recipe paths made canonical.
[[nodiscard]] Result<recipe::Recipe> resolve_recipe_with_params(std::string_view name, const ParamPairs& pairs);

}  // namespace tovan::cli::recipes
