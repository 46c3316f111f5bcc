/*
 * Checks a recipe in separate stages, so a caller can parse only, check the parameters only, or
 * check everything. Parsing prepares the template and decodes it, and the result carries both the
 * recipe and the prepared template. The parameter checks compare the definitions with the
 * variables the templates use, and the content checks cover instructions, retry and response
 * schema. Rendering takes an already parsed recipe and runs both groups of checks again on the
 * outcome.
 */
#include "tovan/recipe/recipe_validation.hpp"

#include "tovan/base/try.hpp"
#include "tovan/recipe/recipe_checks.hpp"
#include "tovan/recipe/recipe_decode.hpp"

namespace tovan::recipe {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The rules for single parameters come first; definitions are compared with the template's
// variables only once those rules hold.
tovan::Result<void> check_parameters(const Recipe& recipe, const std::set<std::string>& variables) {
  if (auto r = validate_parameter_rules(recipe.parameters); !r) return r;
  return validate_parameter_definitions(recipe.parameters, variables);
}

}  // namespace

// Collects the offending keys before failing, so one message names them together. If both kinds of
// problem occur, only the file defaults are reported. An absent or empty list passes.
tovan::Result<void> validate_parameter_rules(const std::optional<std::vector<RecipeParameter>>& parameters) {
  std::vector<std::string> file_defaults, optional_without;
  for (const auto& p : parameters.value_or(std::vector<RecipeParameter>{})) {
    if (p.input_type == RecipeParameterInputType::file && p.default_value) file_defaults.push_back(p.key);
    if (p.requirement == RecipeParameterRequirement::optional && !p.default_value) optional_without.push_back(p.key);
  }
  if (!file_defaults.empty()) {
    return tovan::fail("File parameters cannot have default values to avoid importing sensitive user files: " +
                       joined(file_defaults));
  }
  if (!optional_without.empty()) {
    return tovan::fail("Optional parameters missing default values in the recipe: " + joined(optional_without) +
                       ". Please provide defaults.");
  }
  return {};
}

// Definitions and used variables must match in both directions. With variables {lang, recipe_dir}
// and definitions {lang, tone}, nothing is missing, but tone is reported as unnecessary.
tovan::Result<void> validate_parameter_definitions(const std::optional<std::vector<RecipeParameter>>& parameters,
                                                   const std::set<std::string>& variables) {
  std::set<std::string> used = variables;
  // The name recipe_dir needs no definition. Since it is removed from the used names, a recipe
  // that does define it has that definition reported as unnecessary.
  used.erase("recipe_dir");
  std::set<std::string> defined;
  for (const auto& p : parameters.value_or(std::vector<RecipeParameter>{})) {
    // The set drops repeats silently, so a duplicate key has to be caught at insertion.
    if (!defined.insert(p.key).second) return tovan::fail("Duplicate parameter definition: " + p.key + ".");
  }
  std::vector<std::string> missing, unnecessary;
  for (const auto& v : used) {
    if (!defined.contains(v)) missing.push_back(v);
  }
  for (const auto& k : defined) {
    if (!used.contains(k)) unnecessary.push_back(k);
  }
  if (missing.empty() && unnecessary.empty()) return {};
  std::string message;
  if (!missing.empty()) message = "Missing definitions for parameters in the recipe file: " + joined(missing) + ".";
  if (!unnecessary.empty()) message += "\nUnnecessary parameter definitions: " + joined(unnecessary) + ".";
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\t')) {
    message.pop_back();
  }
  return tovan::fail(std::move(message));
}

// Stops at the first failing check. The schema is looked at only when the recipe has a response
// that carries one.
tovan::Result<void> validate_recipe_content(const Recipe& recipe) {
  if (auto r = validate_instructions_or_prompt(recipe); !r) return r;
  if (auto r = validate_retry(recipe.retry); !r) return r;
  if (recipe.response && recipe.response->json_schema) return validate_json_schema(*recipe.response->json_schema);
  return {};
}

// Runs none of the parameter or content checks; check_recipe_content adds them.
tovan::Result<CheckedRecipe> parse_recipe_content(std::string_view text, const std::string& recipe_dir,
                                                  const std::filesystem::path& file) {
  TOVAN_TRY(auto prepared, prepare_recipe_template(text, recipe_dir));
  TOVAN_TRY(auto recipe, recipe_from_content(prepared.text, file));
  return CheckedRecipe{std::move(recipe), std::move(prepared)};
}

// The parameter checks run in either mode; parameters_only leaves out just the content checks.
tovan::Result<CheckedRecipe> check_recipe_content(std::string_view text, const std::string& recipe_dir,
                                                  bool parameters_only, const std::filesystem::path& file) {
  auto checked = parse_recipe_content(text, recipe_dir, file);
  if (!checked) return checked;
  TOVAN_TRY_VOID(check_parameters(checked->recipe, checked->prepared.variables));
  if (!parameters_only) {
    TOVAN_TRY_VOID(validate_recipe_content(checked->recipe));
  }
  return checked;
}

// The values are used exactly as given: neither parameter defaults nor recipe_dir are added here,
// so the caller must include them where the template needs them. Although checked is const, the
// environment behind its pointer is changed, and its loader stays replaced after the call.
tovan::Result<Recipe> render_recipe_with_values(const CheckedRecipe& checked,
                                                const std::map<std::string, std::string>& values) {
  templating::Json vars = templating::Json::object();
  for (const auto& [key, value] : values) vars[key] = value;
  // Only the templates loaded while preparing may be used now.
  templating::Environment& engine = *checked.prepared.environment;
  engine.set_loader([](std::string_view) -> templating::Result<std::optional<std::string>> {
    return std::optional<std::string>();
  });
  auto text = engine.render("recipe", vars);
  if (!text) return tovan::fail("Failed to render the recipe " + text.error().text());
  auto rendered = recipe_from_content(*text);
  if (!rendered) return rendered;
  // Compares with the variables found during preparation, because the rendered text has its
  // placeholders already filled in.
  TOVAN_TRY_VOID(check_parameters(*rendered, checked.prepared.variables));
  TOVAN_TRY_VOID(validate_recipe_content(*rendered));
  return rendered;
}

}  // namespace tovan::recipe
