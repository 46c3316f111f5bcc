#pragma once
// The checks of the run road and the command line, with their own messages: parameter
// rules, parameter definitions against the template's variables, and content. Also the
// template steps those roads take: prepare and decode, check, render with values.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/recipe/recipe.hpp"
#include "tovan/recipe/template_recipe.hpp"

namespace tovan::recipe {

// File parameters without defaults, then optional parameters with defaults.
[[nodiscard]] tovan::Result<void> validate_parameter_rules(const std::optional<std::vector<RecipeParameter>>& parameters);

// Duplicate keys, then variables without a definition and definitions no variable uses
// ("recipe_dir" needs none).
[[nodiscard]] tovan::Result<void> validate_parameter_definitions(
    const std::optional<std::vector<RecipeParameter>>& parameters, const std::set<std::string>& variables);

// Instructions or prompt, the retry limits, the response schema.
[[nodiscard]] tovan::Result<void> validate_recipe_content(const Recipe& recipe);

// A recipe text prepared for its folder and decoded, before any value is filled in.
struct CheckedRecipe {
  Recipe recipe;
  PreparedTemplate prepared;
};

// Prepares and decodes the text; no checks. `file`: the file the text is, when it is one.
[[nodiscard]] tovan::Result<CheckedRecipe> parse_recipe_content(std::string_view text, const std::string& recipe_dir,
                                                                const std::filesystem::path& file = {});

// Prepares, decodes and runs the parameter checks and, unless `parameters_only`, the
// content checks.
[[nodiscard]] tovan::Result<CheckedRecipe> check_recipe_content(std::string_view text, const std::string& recipe_dir,
                                                                bool parameters_only = false,
                                                                const std::filesystem::path& file = {});

// Renders the prepared template with `values`, decodes the result and checks it against
// the unrendered template's variables.
[[nodiscard]] tovan::Result<Recipe> render_recipe_with_values(const CheckedRecipe& checked,
                                                              const std::map<std::string, std::string>& values);

}  // namespace tovan::recipe
