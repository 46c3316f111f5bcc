/*
 * Turns what a user typed into a recipe's text and location, then validates it. A reference is
 * first classified as a path, a bare name or something refused; a path is read directly, while a
 * name is tried in each search folder. Both routes end in the same reader, whose result carries
 * the content, its folder and the absolute file path. Validation works on that result and does not
 * read the recipe file again.
 */
#include "tovan/recipe/located_recipe.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "utf8_file.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_loading.hpp"
#include "tovan/recipe/recipe_validation.hpp"

namespace tovan::recipe {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}


// The shown text appears only in the error, so a user sees the reference as typed rather than its
// expanded form.
tovan::Result<LocatedRecipe> located_at(const fs::path& file, std::string_view shown) {
  auto text = detail::read_utf8_file(file);
  if (!text) return tovan::fail(fmt::format("Failed to read recipe file {}: {}", shown, text.error().message()));
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  fs::path dir = absolute.parent_path();
  // Links are resolved in the folder only; the file keeps its own name. If either step fails, the
  // best path so far is used, since the text has already been read.
  if (fs::path canonical = fs::canonical(dir, ec); !ec) dir = std::move(canonical);
  return LocatedRecipe{std::move(*text), std::move(dir), std::move(absolute)};
}

}  // namespace

// The ending is tested first, so "sub/a.yaml" is a path. Without it, a slash, a leading tilde or
// any dot is refused: "./a" and "my.recipe" both fail, while "daily" is a name.
RecipeReference classify_recipe_reference(std::string_view reference) {
  if (ends_with(reference, ".yaml") || ends_with(reference, ".json")) return RecipeReference::path;
  const bool path_like = reference.find('/') != std::string_view::npos ||
                         reference.find('\\') != std::string_view::npos || reference.starts_with('.') ||
                         reference.starts_with('~');
  if (path_like || reference.find('.') != std::string_view::npos) return RecipeReference::refused;
  return RecipeReference::name;
}

std::string search_folders_text(const std::vector<fs::path>& folders) {
  std::string out;
  for (const fs::path& dir : folders) {
    if (!out.empty()) out += ':';
    out += base::to_valid_utf8(dir.native());
  }
  return out;
}

tovan::Result<LocatedRecipe> find_local_recipe_file(std::string_view name, const os::Environment& env) {
  switch (classify_recipe_reference(name)) {
    case RecipeReference::path:
      return located_at(expand_tilde(name, env), name);
    case RecipeReference::refused:
      return tovan::fail(fmt::format("Recipe file {} is not a json or yaml file", name));
    case RecipeReference::name:
      break;
  }
  const std::vector<fs::path> dirs = get_recipe_search_dirs(env);
  for (const fs::path& dir : dirs) {
    // The folder order outweighs the extension: a .json in an earlier folder wins over a .yaml in
    // a later one, and .yaml wins only within the same folder.
    for (const char* ext : {".yaml", ".json"}) {
      const fs::path file = dir / (std::string(name) + ext);
      // The error code keeps a missing or unreadable folder from throwing; it simply counts as no
      // match.
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) return located_at(file, file.string());
    }
  }
  return tovan::fail(
      fmt::format("No {}.yaml or {}.json recipe file found in directory: {}", name, name, search_folders_text(dirs)));
}

tovan::Result<Recipe> validate_recipe_file(const LocatedRecipe& located) {
  // The folder is passed on as text to the content check, so one whose bytes are not UTF-8 is
  // refused first.
  if (!base::is_valid_utf8(located.directory.native())) return tovan::fail("Error getting recipe directory");
  auto checked = check_recipe_content(located.content, located.directory.native());
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->recipe);
}

}  // namespace tovan::recipe
