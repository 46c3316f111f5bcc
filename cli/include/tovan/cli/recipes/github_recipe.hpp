#pragma once
// Recipes kept in a GitHub repository named by TOVAN_RECIPE_GITHUB_REPO: a clone kept in
// the temporary folder, refreshed on each fetch, and the recipe's folder exported from
// origin/main into a download folder. `gh` and `git` do the repository work.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/recipe/located_recipe.hpp"

namespace tovan::cli::recipes {

// The repository setting, when one is configured.
[[nodiscard]] std::optional<std::string> github_recipe_repo();

// `gh auth status`, and `gh auth login` in the foreground when that fails.
[[nodiscard]] Result<void> require_gh_login();

// `parent` joined with a name made of letters, digits, "-", "." and "_" ("/" becoming
// "__"); names that would end in "." or are only dots and spaces are refused.
[[nodiscard]] Result<std::filesystem::path> safe_temp_folder(const std::filesystem::path& parent, std::string_view name);
[[nodiscard]] Result<std::filesystem::path> clone_folder_for_repo(const std::filesystem::path& parent,
                                                                  std::string_view repo);

[[nodiscard]] Result<recipe::LocatedRecipe> fetch_recipe_from_github(std::string_view recipe_name, std::string_view repo);

}  // namespace tovan::cli::recipes
