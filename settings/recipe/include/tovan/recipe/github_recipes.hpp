#pragma once
// Recipes kept in a GitHub repository (one per top-level folder), fetched through the
// GitHub command-line tool's "api" sub-command.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

struct GithubRecipe {
  std::string name;  // the folder
  std::string path;  // "<owner>/<repo>/<folder>"
  Recipe recipe;
};

// Runs `gh api <path>` and gives how it ended; an error when it cannot be started.
using GhApi = std::function<tovan::Result<os::ProcessOutput>(const std::string& path)>;

// The real tool, found through PATH.
[[nodiscard]] GhApi gh_api();

// Every folder of the repository whose recipe can be fetched, in the listing's order;
// folders that fail are left out.
[[nodiscard]] tovan::Result<std::vector<GithubRecipe>> list_github_recipes(std::string_view repo, const GhApi& gh);

// The recipe of one folder: "recipe.yaml" or "recipe.json", whichever the listing names
// first.
[[nodiscard]] tovan::Result<GithubRecipe> fetch_github_recipe(std::string_view repo, std::string_view folder,
                                                              const GhApi& gh);

}  // namespace tovan::recipe
