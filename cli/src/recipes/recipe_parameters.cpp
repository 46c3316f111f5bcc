/*
 * Turns a recipe name and the `--params` pairs into a recipe ready to run.
 * resolve_recipe_with_params locates the file, checks its content, collects a value for each
 * declared parameter, renders the recipe with them and resolves its sub-recipe paths. The order
 * matters, since the declarations come from the checked recipe and rendering needs the collected
 * values. The first failing step ends the work with its error.
 */
#include "tovan/cli/recipes/recipe_parameters.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/cli/recipes/locate_recipe.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/recipe/recipe_loading.hpp"
#include "tovan/recipe/recipe_validation.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::recipes {

namespace {

// One line of standard input after a question on standard error.
Result<std::string> ask(const recipe::RecipeParameter& p) {
  // The key and the description are the recipe's words.
  const std::string question =
      fmt::format("Please enter {} ({}): ", output::clean_display_line(p.key), output::clean_display_line(p.description));
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) line += static_cast<char>(c);
  // An empty line is a valid answer; only input that ends or fails before a single byte is an
  // error. A last line without a line feed is still accepted.
  if (line.empty() && (std::feof(stdin) || std::ferror(stdin))) {
    return fail("Failed to read a value for " + p.key + ": end of input");
  }
  // Input with CRLF line ends would otherwise leave a carriage return in the value.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads at most one buffer beyond the prompt limit, which is enough to tell a file that is too
// large from one of exactly the limit, which passes.
Result<std::string> read_parameter_file(const std::string& value) {
  const auto path = recipe::expand_tilde(value);
  const std::string shown = base::to_valid_utf8(path.native());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return fail(fmt::format("Failed to read parameter file {}: {}", shown,
                            std::error_code(errno, std::generic_category()).message()));
  }
  std::string out;
  char buf[65536];
  // The file's text becomes part of the prompt, and a prompt has a limit; the path may
  // name a file without end.
  for (std::size_t n; out.size() <= commands::run::kMaxPromptBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    out.append(buf, n);
  }
  // The stream's error state has to be asked for before fclose, after which f may no longer be
  // used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return fail(fmt::format("Failed to read parameter file {}: read failed", shown));
  if (out.size() > commands::run::kMaxPromptBytes) {
    return fail(fmt::format("Failed to read parameter file {}: it is larger than the limit of {} bytes for a prompt",
                            shown, commands::run::kMaxPromptBytes));
  }
  if (!base::is_valid_utf8(out)) {
    return fail(fmt::format("Failed to read parameter file {}: stream did not contain valid UTF-8", shown));
  }
  return out;
}

}  // namespace

// Sources are tried in order: the given pairs, the declared default, then, in run mode and only
// for a user_prompt parameter, a question to the user. Keys with no value are gathered in missing
// instead of failing at once, so the caller can name them together. Pairs for undeclared keys stay
// in the values.
Result<CollectedValues> collect_parameter_values(const std::vector<recipe::RecipeParameter>& declared,
                                                 const ParamPairs& pairs, const std::string& recipe_dir,
                                                 CollectMode mode) {
  CollectedValues out;
  // For a key given twice the later pair wins. Setting `recipe_dir` after the loop means a pair of
  // that name cannot replace the real folder.
  for (const auto& [key, value] : pairs) out.values[key] = value;
  out.values["recipe_dir"] = recipe_dir;
  for (const auto& p : declared) {
    std::string value;
    if (auto it = out.values.find(p.key); it != out.values.end()) {
      value = it->second;
    } else if (p.default_value) {
      value = *p.default_value;
    } else if (mode == CollectMode::run && p.requirement == recipe::RecipeParameterRequirement::user_prompt) {
      TOVAN_TRY(auto answer, ask(p));
      value = std::move(answer);
    } else {
      out.missing.push_back(p.key);
      continue;
    }
    // A file parameter's value is a path, whether it came from a pair, a default or an answer; a
    // run replaces it with the file's text. In other modes the path itself stays.
    if (mode == CollectMode::run && p.input_type == recipe::RecipeParameterInputType::file) {
      TOVAN_TRY(auto text, read_parameter_file(value));
      value = std::move(text);
    }
    out.values[p.key] = std::move(value);
  }
  return out;
}

Result<recipe::Recipe> resolve_recipe_with_params(std::string_view name, const ParamPairs& pairs) {
  TOVAN_TRY(auto located, locate_recipe(name));
  // Recipe text and parameter values need valid UTF-8, while the sub-recipe paths below are
  // resolved against the unchanged native folder.
  const std::string dir = base::to_valid_utf8(located.directory.native());
  TOVAN_TRY(auto checked, recipe::check_recipe_content(located.content, dir, false, located.path));
  TOVAN_TRY(auto collected, collect_parameter_values(checked.recipe.parameters.value_or(std::vector<recipe::RecipeParameter>{}),
                                            pairs, dir, CollectMode::run));
  if (!collected.missing.empty()) {
    return fail("Please provide the following parameters in the command line: " + missing_params_hint(collected.missing));
  }
  auto rendered = recipe::render_recipe_with_values(checked, collected.values);
  if (!rendered) return rendered;
  if (rendered->sub_recipes) {
    for (auto& sub : *rendered->sub_recipes) {
      // The checked path replaces the written one, and a single sub-recipe that fails the check
      // fails the whole recipe.
      TOVAN_TRY(auto path, recipe::validate_sub_recipe_path(sub.path, located.directory));
      sub.path = std::move(path);
    }
  }
  return rendered;
}

}  // namespace tovan::cli::recipes
