#include "tovan/recipe/located_recipe.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_loading.hpp"
#include "tovan/recipe/recipe_validation.hpp"
#include "tovan/skills/supporting_files.hpp"

namespace tovan::recipe {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

tovan::Result<LocatedRecipe> read_recipe_file(std::string_view path, const os::Environment& env) {
  const fs::path expanded = expand_tilde(path, env);
  fs::path dir = expanded.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return tovan::fail(fmt::format("Failed to resolve recipe directory {}: {}", dir.string(), ec.message()));
  if (!expanded.has_filename()) return tovan::fail("Recipe path has no file name: " + expanded.string());
  auto text = skills::supporting_files::read_source_file(canonical_dir, expanded.filename().native());
  if (!text) return tovan::fail(fmt::format("Failed to read recipe file {}: {}", expanded.string(), text.error()));
  fs::path file = canonical_dir / expanded.filename();
  return LocatedRecipe{std::move(*text), std::move(canonical_dir), std::move(file)};
}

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
      return read_recipe_file(name, env);
    case RecipeReference::refused:
      return tovan::fail(fmt::format("Recipe file {} is not a json or yaml file", name));
    case RecipeReference::name:
      break;
  }
  const std::vector<fs::path> dirs = get_recipe_search_dirs(env);
  for (const fs::path& dir : dirs) {
    for (const char* ext : {".yaml", ".json"}) {
      const fs::path file = dir / (std::string(name) + ext);
      // A file that cannot be read is passed over like a missing one.
      if (auto found = read_recipe_file(file.native(), env)) return found;
    }
  }
  return tovan::fail(
      fmt::format("No {}.yaml or {}.json recipe file found in directory: {}", name, name, search_folders_text(dirs)));
}

tovan::Result<Recipe> validate_recipe_file(const LocatedRecipe& located) {
  if (!base::is_valid_utf8(located.directory.native())) return tovan::fail("Error getting recipe directory");
  TOVAN_TRY(auto checked, check_recipe_content(located.content, located.directory.native(), false, located.path));
  return std::move(checked.recipe);
}

}  // namespace tovan::recipe
