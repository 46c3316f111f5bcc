#include "tovan/recipe/folder_recipes.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/folder_trust/trust_texts.hpp"
#include "tovan/os/user_folders.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/located_recipe.hpp"
#include "tovan/recipe/recipe_loading.hpp"

namespace tovan::recipe {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_empty(const fs::path& dir) {
  std::error_code ec;
  fs::path out = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(out, ec)) return {};
  return out;
}

// The folders the user fills: a recipe there is the user's, wherever they lie.
std::vector<fs::path> user_dirs(const os::Environment& env) {
  std::vector<fs::path> out;
  for (const std::string& entry : recipe_path_entries(env)) {
    if (!entry.empty()) out.push_back(canonical_or_empty(entry));
  }
  if (auto global = get_recipe_library_dir(true, env)) out.push_back(canonical_or_empty(*global));
  if (auto home = os::home_folder(env)) out.push_back(canonical_or_empty(*home / ".agents" / "recipes"));
  return out;
}

// The recipe from the file as a run reads it with no values given; as written when it
// needs values or does not render.
std::optional<Recipe> read_for_listing(const fs::path& file) {
  auto located = read_recipe_file(file.native());
  if (!located) return std::nullopt;
  if (auto built = build_recipe_from_template(located->content, base::to_valid_utf8(located->directory.native()))) {
    return std::move(built->recipe);
  }
  auto raw = load_recipe_from_file(file.native());
  if (!raw) return std::nullopt;
  return std::move(*raw);
}

}  // namespace

std::vector<fs::path> folder_recipe_dirs(const fs::path& folder, const os::Environment& env) {
  const std::vector<fs::path> users = user_dirs(env);
  std::vector<fs::path> out;
  for (const fs::path& dir : {folder, folder / ".tovan" / "recipes", folder / ".agents" / "recipes"}) {
    fs::path c = canonical_or_empty(dir);
    if (c.empty() || std::find(users.begin(), users.end(), c) != users.end()) continue;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  return out;
}

bool is_folder_recipe(const fs::path& file, const fs::path& folder, const os::Environment& env) {
  const fs::path dir = canonical_or_empty(file.parent_path().empty() ? fs::path(".") : file.parent_path());
  if (dir.empty()) return false;
  const auto dirs = folder_recipe_dirs(folder, env);
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

std::vector<folder_trust::FolderCommand> recipe_commands(const Recipe& recipe, const fs::path& file,
                                                         const fs::path& folder) {
  // Names come from the folder: shown with their controls visible.
  const fs::path shown_path = file.lexically_relative(folder_trust::folder_key(folder));
  const std::string name =
      folder_trust::visible((shown_path.empty() || shown_path.native().starts_with("..") ? file : shown_path).native());
  std::vector<folder_trust::FolderCommand> out;
  for (const auto& extension : recipe.extensions.value_or(std::vector<extension::ExtensionConfig>{})) {
    const auto* stdio = extension.as<extension::StdioExtension>();
    if (!stdio) continue;
    out.push_back({fmt::format("recipe {}, extension {}", name, folder_trust::visible(stdio->name)),
                   folder_trust::launch_line(*stdio)});
  }
  if (recipe.retry) {
    for (const SuccessCheck& check : recipe.retry->checks) {
      out.push_back({fmt::format("recipe {}, retry check", name), check.command});
    }
    if (recipe.retry->on_failure) out.push_back({fmt::format("recipe {}, on-failure command", name), *recipe.retry->on_failure});
  }
  return out;
}

std::vector<folder_trust::FolderCommand> folder_recipe_commands(const fs::path& folder, const os::Environment& env) {
  std::vector<folder_trust::FolderCommand> out;
  for (const fs::path& dir : folder_recipe_dirs(folder, env)) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      const auto ext = file.extension();
      if (ext != ".yaml" && ext != ".json") continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      auto recipe = read_for_listing(file);
      if (!recipe) continue;
      for (auto& c : recipe_commands(*recipe, file, folder)) out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace tovan::recipe
