/*
 * Stores which slash command runs which recipe and turns the words typed after a command into
 * parameter values. The mappings live under one config entry, so a change reads the whole list,
 * edits it and saves it back. Argument parsing first separates named pairs from loose words, then
 * assigns the loose words to the positional keys. The last functions build the messages shown for
 * a failing command.
 */
#include "tovan/recipe/recipe_slash_commands.hpp"

#include <algorithm>
#include <optional>

#include "tovan/base/command_line.hpp"
#include "tovan/base/try.hpp"
#include "tovan/log/log.hpp"
#include "tovan/recipe/log_target.hpp"
#include "unicode_text.hpp"

namespace tovan::recipe {

namespace {

// A bare "--" counts as well; its name is then empty.
bool names_parameter(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// An unset entry and a failed read both give an empty list, but only the failure is logged.
std::vector<config::SlashCommandMapping> list_recipe_slash_commands(const config::Config& config) {
  auto list = config.get_param<std::optional<std::vector<config::SlashCommandMapping>>>("slash_commands");
  if (!list) {
    TOVAN_LOG_WARN(kLogTarget,
                   "Failed to load slash_commands: " + list.error().message() + ". Falling back to empty list.");
    return {};
  }
  return list->value_or(std::vector<config::SlashCommandMapping>{});
}

// Mappings of this recipe are dropped before the new one is added. Without a command, or with one
// that is empty once its leading slashes are gone, the recipe is left with none: "//Fix" is stored
// as "fix", while "/" stores nothing.
tovan::Result<void> set_recipe_slash_command(const config::Config& config, const std::string& recipe_path,
                                             const std::optional<std::string>& command) {
  std::vector<config::SlashCommandMapping> kept;
  for (auto& entry : list_recipe_slash_commands(config)) {
    if (entry.recipe_path != recipe_path) kept.push_back(std::move(entry));
  }
  if (command) {
    std::string_view word = *command;
    while (word.starts_with('/')) word.remove_prefix(1);
    std::string lowered = unicode_lower(word);
    if (!lowered.empty()) kept.push_back(config::SlashCommandMapping{std::move(lowered), recipe_path});
  }
  auto saved = config::save_slash_commands(config, std::move(kept));
  if (!saved) return tovan::fail(saved.error().message());
  return {};
}

std::expected<ParameterValues, std::string> parse_slash_command_args(std::string_view text,
                                                                     const std::vector<std::string>& positional,
                                                                     const std::vector<std::string>& named) {
  TOVAN_TRY(auto words, base::split_command_line(text));
  std::vector<std::string> loose;
  ParameterValues named_pairs;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = (words)[i];
    if (!names_parameter(word)) {
      loose.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    // Tested before the unknown-name check, so a required parameter gets a message saying how to
    // pass it.
    if (contains(positional, name)) {
      return std::unexpected("Parameter '" + name + "' is required; pass it positionally, not as --" + name);
    }
    if (!contains(named, name)) return std::unexpected("Unknown parameter: --" + name);
    // A value may not start with "--": "--size -5" is accepted, but "--size --color" reports a
    // missing value.
    if (i + 1 >= words.size() || names_parameter((words)[i + 1])) {
      return std::unexpected("Missing value for --" + name);
    }
    named_pairs.emplace_back(name, (words)[i + 1]);
    ++i;
  }
  ParameterValues out;
  // A single positional key takes all loose words, so quotes are not needed. With key topic and
  // named key size, the input "red --size big cars" gives topic "red cars" and size "big".
  if (positional.size() == 1 && !loose.empty()) {
    out.emplace_back(positional[0], join(loose, " "));
  } else {
    // With several keys, words are matched by position. Too few words are no error here: the
    // remaining keys are simply absent from the result.
    for (std::size_t i = 0; i < loose.size(); ++i) {
      if (i >= positional.size()) return std::unexpected("Unexpected positional argument: " + loose[i]);
      out.emplace_back(positional[i], loose[i]);
    }
  }
  // Repeated named keys are all kept in typed order; load_recipe_file lets the last one win.
  out.insert(out.end(), named_pairs.begin(), named_pairs.end());
  return out;
}

std::string format_slash_command_error(std::string_view word, std::string_view error) {
  return "Recipe /" + std::string(word) + ": " + std::string(error);
}

std::string format_slash_command_build_error(std::string_view word, const RecipeBuildError& error) {
  std::string detail;
  if (const auto* m = std::get_if<RecipeBuildError::MissingParameters>(&error.detail)) {
    detail = "requires parameter(s): " + join(m->keys, ", ") + ".";
  } else {
    detail = error.text();
  }
  return "Recipe /" + std::string(word) + " is not valid: " + detail;
}

}  // namespace tovan::recipe
