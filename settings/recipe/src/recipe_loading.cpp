/*
 * Loads recipes from a file or from template text and resolves the sub-recipe paths they name.
 * Building from a template prepares, decodes and validates the unrendered text, fills a context
 * from parameter defaults, renders, then decodes and validates again, because rendering can change
 * the recipe. Sub-recipe paths are resolved last, since they may come out of the rendering. The
 * first failing step ends the build.
 */
#include "tovan/recipe/recipe_loading.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/os/user_folders.hpp"
#include "tovan/recipe/located_recipe.hpp"
#include "tovan/recipe/recipe_checks.hpp"
#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/template_recipe.hpp"

namespace tovan::recipe {

namespace {

namespace fs = std::filesystem;

// "[\"a\", \"b\"]", each key quoted with quotes, backslashes and control bytes escaped.
std::string debug_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (unsigned char c : keys[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

fs::path expand_tilde(std::string_view path, const os::Environment& env) {
  if (!base::is_valid_utf8(path)) return fs::path(std::string(path));
  const bool alone = path == "~";
  // With home folder /home/u, "~/a.txt" gives /home/u/a.txt, while "~bob/a.txt" is returned as
  // written.
  const bool under = path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\');
  if (!alone && !under) return fs::path(std::string(path));
  auto home = os::home_folder(env);
  if (!home) return fs::path(std::string(path));
  // Both leading characters are cut, because joining a remainder that starts with a slash would
  // replace the home folder instead of extending it.
  return alone ? *home : *home / std::string(path.substr(2));
}

tovan::Result<std::string> validate_sub_recipe_path(std::string_view path, const fs::path& recipe_dir) {
  const fs::path given{std::string(path)};
  const fs::path full = given.is_absolute() ? given : recipe_dir / given;
  std::error_code ec;
  (void)fs::status(full, ec);
  if (ec) return tovan::fail("Sub-recipe file does not exist: " + full.string());
  const fs::path canonical = fs::canonical(full, ec);
  if (ec) return tovan::fail(fmt::format("Failed to resolve sub-recipe path {}: {}", full.string(), ec.message()));
  return base::to_valid_utf8(canonical.string());
}

// Best effort: a path that cannot be resolved stays as written, whereas build_recipe_from_template
// fails on it. A bare file name has no parent folder, so nothing is resolved then.
void resolve_sub_recipe_paths(Recipe& recipe, const fs::path& recipe_file) {
  const fs::path dir = recipe_file.parent_path();
  if (dir.empty() || !recipe.sub_recipes) return;
  for (SubRecipe& s : *recipe.sub_recipes) {
    if (auto resolved = validate_sub_recipe_path(s.path, dir)) s.path = std::move(*resolved);
  }
}

tovan::Result<Recipe> load_recipe_from_file(std::string_view path) {
  TOVAN_TRY(auto file, read_recipe_file(path));
  return recipe_from_content(file.content);
}

tovan::Result<BuiltRecipe> build_recipe_from_template(std::string_view text, const std::string& recipe_dir) {
  TOVAN_TRY(auto prepared, prepare_recipe_template(text, recipe_dir));
  TOVAN_TRY(auto unrendered, recipe_from_content(prepared.text));
  TOVAN_TRY_VOID(validate_recipe(unrendered, prepared.variables));

  templating::Json context = templating::Json::object();
  // No caller values exist here, so a parameter without a default cannot be filled. The keys are
  // collected first so that one error names them all.
  std::vector<std::string> missing;
  if (unrendered.parameters) {
    for (const RecipeParameter& p : *unrendered.parameters) {
      if (p.default_value) {
        context[p.key] = *p.default_value;
      } else {
        missing.push_back(p.key);
      }
    }
  }
  if (!missing.empty()) return tovan::fail("Missing required parameters: " + debug_list(missing));
  // Set after the defaults, so a parameter named recipe_dir cannot replace the real folder.
  context["recipe_dir"] = recipe_dir;

  // Only the templates loaded while preparing may be used now.
  templating::Environment& env = *prepared.environment;
  env.set_loader([](std::string_view) -> templating::Result<std::optional<std::string>> {
    return std::optional<std::string>();
  });
  auto rendered_text = env.render("recipe", context);
  if (!rendered_text) return tovan::fail("Failed to render the recipe " + rendered_text.error().text());
  TOVAN_TRY(auto rendered, recipe_from_content(*rendered_text));
  // The variable names come from the template, because the rendered text no longer shows which
  // placeholders it had.
  TOVAN_TRY_VOID(validate_recipe(rendered, prepared.variables));
  if (rendered.sub_recipes) {
    for (SubRecipe& s : *rendered.sub_recipes) {
      TOVAN_TRY(auto resolved, validate_sub_recipe_path(s.path, recipe_dir));
      s.path = std::move(resolved);
    }
  }
  return BuiltRecipe{std::move(rendered), std::move(prepared.variables)};
}

}  // namespace tovan::recipe
