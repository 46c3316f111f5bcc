#pragma once
// Loading a recipe to run it with the caller's parameter values: the values are completed
// from defaults and file parameters, the template rendered, and the result checked again.

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

using ParameterValues = std::vector<std::pair<std::string, std::string>>;

// Why a recipe could not be loaded for a run: declared parameters left without a value
// (in declaration order), or any other failure.
struct RecipeBuildError {
  struct MissingParameters {
    std::vector<std::string> keys;
  };
  struct Invalid {
    tovan::Error error;
  };
  std::variant<MissingParameters, Invalid> detail;

  // "Missing required parameters: [\"a\", \"b\"]" or "Invalid recipe: <error>".
  [[nodiscard]] std::string text() const;
};

// The unrendered recipe, prepared as a template with `recipe_dir` as its folder, decoded
// and checked (parameters against the variables used, content, response schema).
[[nodiscard]] tovan::Result<Recipe> parse_and_validate_recipe(std::string_view text,
                                                              const std::filesystem::path& recipe_dir);

// Prepares, decodes and checks the text, completes `values` (later pairs win, "recipe_dir"
// is always the folder, file parameters are read from the named file), renders, checks
// again and makes the sub-recipe paths absolute.
[[nodiscard]] std::expected<Recipe, RecipeBuildError> load_recipe_file(
    std::string_view text, const std::filesystem::path& recipe_dir, ParameterValues values,
    const os::Environment& env = os::process_environment());

}  // namespace tovan::recipe
