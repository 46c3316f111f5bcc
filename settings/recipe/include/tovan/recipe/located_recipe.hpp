#pragma once
// A recipe file found for a name or a path typed by the user: its text, its folder and
// its path, as the command line's recipe commands read it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

struct LocatedRecipe {
  std::string content;
  std::filesystem::path directory;
  std::filesystem::path path;
};

// Reads a recipe file named by a user-given path (a leading "~" expanded): the path's
// folder made canonical ("." when it has none), then the file read below it without
// following a link, a regular file of at most 1 MiB of UTF-8. The directory and path
// of the result are that canonical folder and the folder joined with the file name.
[[nodiscard]] tovan::Result<LocatedRecipe> read_recipe_file(std::string_view path,
                                                           const os::Environment& env = os::process_environment());

// How a recipe reference is read: a text ending in ".yaml" or ".json" is the path of a
// file; a text with a separator, a leading "." or "~", or some other extension is
// refused; any other text is a name looked up in the search folders.
enum class RecipeReference { path, refused, name };

[[nodiscard]] RecipeReference classify_recipe_reference(std::string_view reference);

// The search folders as a not-found message shows them: joined by ":" on every platform.
[[nodiscard]] std::string search_folders_text(const std::vector<std::filesystem::path>& folders);

// A text ending in ".yaml" or ".json" is a file path (a leading "~" expanded); any other
// text with a separator, a leading "." or "~", or another extension is refused; the rest
// is a name looked up as <name>.yaml, then <name>.json, in each recipe search folder.
[[nodiscard]] tovan::Result<LocatedRecipe> find_local_recipe_file(
    std::string_view name, const os::Environment& env = os::process_environment());

// Prepares the file's text for its folder, decodes it and runs the parameter and content
// checks.
[[nodiscard]] tovan::Result<Recipe> validate_recipe_file(const LocatedRecipe& located);

}  // namespace tovan::recipe
