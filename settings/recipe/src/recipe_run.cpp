/*
 * Validates recipe text and renders it with values supplied by the caller. Both entry points share
 * one preparation step; load_recipe_file then settles each parameter, renders, validates the
 * result again and resolves sub-recipe paths. Failures come in two kinds: missing parameters, kept
 * as a list of keys, and an invalid recipe, which wraps the underlying error. Missing keys are
 * reported after the whole parameter loop, but an unreadable parameter file ends that loop at
 * once.
 */
#include "tovan/recipe/recipe_run.hpp"

#include <map>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "utf8_file.hpp"
#include "tovan/base/try.hpp"
#include "tovan/recipe/recipe_checks.hpp"
#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/recipe_loading.hpp"
#include "tovan/recipe/template_recipe.hpp"

namespace tovan::recipe {

namespace {

std::string quoted_keys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (unsigned char c : keys[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

std::unexpected<RecipeBuildError> invalid(tovan::Error e) {
  return std::unexpected(RecipeBuildError{RecipeBuildError::Invalid{std::move(e)}});
}

// Keeps the prepared template beside the decoded recipe, because rendering needs the environment
// and the later validation needs the variable names.
struct Checked {
  PreparedTemplate prepared;
  Recipe recipe;
};

// No parameter values take part here: the checks run on the prepared text, and a caller who wants
// a filled recipe must still render the "recipe" template.
tovan::Result<Checked> prepare_and_check(std::string_view text, const std::string& dir_text) {
  TOVAN_TRY(auto prepared, prepare_recipe_template(text, dir_text));
  TOVAN_TRY(auto unrendered, recipe_from_content(prepared.text));
  TOVAN_TRY_VOID(validate_recipe(unrendered, prepared.variables));
  return Checked{std::move(prepared), std::move(unrendered)};
}

}  // namespace

// Returns the recipe without values filled in, and its sub-recipe paths stay as written.
tovan::Result<Recipe> parse_and_validate_recipe(std::string_view text, const std::filesystem::path& recipe_dir) {
  TOVAN_TRY(auto checked, prepare_and_check(text, base::to_valid_utf8(recipe_dir.native())));
  return std::move(checked.recipe);
}

std::string RecipeBuildError::text() const {
  if (const auto* m = std::get_if<MissingParameters>(&detail)) {
    return "Missing required parameters: " + quoted_keys(m->keys);
  }
  // Relies on the detail being Invalid whenever it is not MissingParameters; with another
  // alternative std::get would throw.
  return "Invalid recipe: " + std::get<Invalid>(detail).error.message();
}

std::expected<Recipe, RecipeBuildError> load_recipe_file(std::string_view text,
                                                          const std::filesystem::path& recipe_dir,
                                                          ParameterValues values, const os::Environment& env) {
  const std::string dir_text = base::to_valid_utf8(recipe_dir.native());
  auto checked = prepare_and_check(text, dir_text);
  if (!checked) return invalid(std::move(checked.error()));
  // Both pointers refer into checked, which must stay in place while they are used.
  PreparedTemplate* prepared = &checked->prepared;
  const Recipe* unrendered = &checked->recipe;

  std::map<std::string, std::string> context;
  // A key given twice keeps its last value.
  for (auto& [key, value] : values) context[key] = std::move(value);
  // Written after the caller's values, so a supplied recipe_dir is overwritten.
  context["recipe_dir"] = dir_text;

  std::vector<std::string> missing;
  for (const RecipeParameter& p : unrendered->parameters.value_or(std::vector<RecipeParameter>{})) {
    std::string value;
    // A supplied value wins over the default even when it is empty.
    if (auto it = context.find(p.key); it != context.end()) {
      value = it->second;
    } else if (p.default_value) {
      value = *p.default_value;
    } else {
      missing.push_back(p.key);
      continue;
    }
    // The value of a file parameter is a path, and the file's content takes its place. With notes
    // set to "~/n.txt", the template sees the text of n.txt and not the path.
    if (p.input_type == RecipeParameterInputType::file) {
      const std::filesystem::path file = expand_tilde(value, env);
      auto content = detail::read_utf8_file(file);
      if (!content) {
        return invalid(tovan::Error("Failed to read parameter file " + base::to_valid_utf8(file.native()) + ": " +
                                    content.error().message()));
      }
      value = std::move(*content);
    }
    context[p.key] = std::move(value);
  }
  if (!missing.empty()) {
    return std::unexpected(RecipeBuildError{RecipeBuildError::MissingParameters{std::move(missing)}});
  }

  templating::Json vars = templating::Json::object();
  // Supplied keys that no parameter defines are still in the context, so they reach the template
  // too.
  for (const auto& [key, value] : context) vars[key] = value;
  // Only the templates loaded while preparing may be used now.
  templating::Environment& engine = *prepared->environment;
  engine.set_loader([](std::string_view) -> templating::Result<std::optional<std::string>> {
    return std::optional<std::string>();
  });
  auto rendered_text = engine.render("recipe", vars);
  if (!rendered_text) return invalid(tovan::Error("Failed to render the recipe " + rendered_text.error().text()));
  auto rendered = recipe_from_content(*rendered_text);
  if (!rendered) return invalid(std::move(rendered.error()));
  if (auto ok = validate_recipe(*rendered, prepared->variables); !ok) return invalid(std::move(ok.error()));
  if (rendered->sub_recipes) {
    for (SubRecipe& s : *rendered->sub_recipes) {
      auto resolved = validate_sub_recipe_path(s.path, recipe_dir);
      if (!resolved) return invalid(std::move(resolved.error()));
      s.path = std::move(*resolved);
    }
  }
  return std::move(*rendered);
}

}  // namespace tovan::recipe
