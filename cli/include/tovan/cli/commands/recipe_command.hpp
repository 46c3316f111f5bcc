#pragma once
// `tovan recipe validate|deeplink|open|list`.

#include <map>
#include <string>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands::recipe_cmd {

// Each KEY=VALUE split at its first "="; a later key replaces an earlier one.
[[nodiscard]] Result<std::map<std::string, std::string>> parse_param_pairs(const std::vector<std::string>& params);


[[nodiscard]] Result<void> run_recipe_command(const cli_definition::RecipeCommand& command);

}  // namespace tovan::cli::commands::recipe_cmd
