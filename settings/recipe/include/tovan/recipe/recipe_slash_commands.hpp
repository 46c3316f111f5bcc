#pragma once
// Recipes bound to slash words in the configuration, and the words typed after such a
// command read as parameter values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/config/config.hpp"
#include "tovan/config/settings.hpp"
#include "tovan/recipe/recipe_run.hpp"

namespace tovan::recipe {

// The `slash_commands` entries in configured order; an unreadable or absent key is logged
// and gives no commands (null is an empty list without a message).
[[nodiscard]] std::vector<config::SlashCommandMapping> list_recipe_slash_commands(const config::Config& config);

// Replaces the binding of one recipe file: every entry of `recipe_path` goes, and the
// command (leading "/" removed, lower-cased) is appended unless nothing is left of it.
[[nodiscard]] tovan::Result<void> set_recipe_slash_command(const config::Config& config, const std::string& recipe_path,
                                                           const std::optional<std::string>& command);

// Words after the command: "--name value" pairs for the named parameters, the rest given
// to the positional ones in order (all joined with spaces when there is exactly one).
// Positional pairs come first, then the named ones as typed.
[[nodiscard]] std::expected<ParameterValues, std::string> parse_slash_command_args(
    std::string_view text, const std::vector<std::string>& positional, const std::vector<std::string>& named);

// "Recipe /<word>: <error>".
[[nodiscard]] std::string format_slash_command_error(std::string_view word, std::string_view error);
// "Recipe /<word> is not valid: <detail>", the detail naming the missing parameters.
[[nodiscard]] std::string format_slash_command_build_error(std::string_view word, const RecipeBuildError& error);

}  // namespace tovan::recipe
