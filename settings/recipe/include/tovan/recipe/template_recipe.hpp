#pragma once
// Recipe text is a template before it is YAML: parameter values come in through
// {{ name }}, and a recipe may include templates of its own folder. These steps make the
// text safe for the engine and learn which variables it uses.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/templating/environment.hpp"

namespace tovan::recipe {

// Wraps every {{ ... }} on one line that is neither a plain name, a quoted literal nor a
// valid expression in a raw section, so prose between double braces passes unchanged.
[[nodiscard]] std::string preprocess_template_variables(std::string_view text);

// The loader of included templates: names inside `dir` only; a missing file is no
// template; anything else an invalid-operation error.
[[nodiscard]] templating::Environment::Loader load_template_from_dir(std::filesystem::path dir);

struct PreparedTemplate {
  std::string text;                 // the text to decode
  std::set<std::string> variables;  // undeclared variables of every template involved
  std::shared_ptr<templating::Environment> environment;  // "recipe" and what it loaded
};

// Pre-processes the text, registers it as "recipe" (with the folder's loader when a
// folder is given), renders it once to load what it includes, collects the variables,
// and renders again when the text includes something.
[[nodiscard]] tovan::Result<PreparedTemplate> prepare_recipe_template(
    std::string_view text, const std::optional<std::string>& recipe_dir);

}  // namespace tovan::recipe
