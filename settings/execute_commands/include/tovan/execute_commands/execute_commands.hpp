#pragma once
// Slash commands that name a configured recipe or an installed skill, and the listing of
// the skills visible from a working folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/config/config.hpp"
#include "tovan/recipe/recipe.hpp"
#include "tovan/skills/source.hpp"

namespace tovan::execute_commands {

// The word is none of ours: the caller tries its other kinds of commands.
struct NotThisKind {};
// Shown to the user as it is.
struct CommandError {
  std::string text;
};
struct RecipeCommand {
  recipe::Recipe recipe;
  std::string prompt;  // instructions and prompt, a blank line between them
};

using RecipeResolution = std::variant<NotThisKind, CommandError, RecipeCommand>;
using SkillResolution = std::variant<NotThisKind, CommandError, std::string>;

// `name` with or without leading slashes; matched, lower-cased, against the configured
// `slash_commands` as written.
[[nodiscard]] RecipeResolution resolve_recipe_command(std::string_view name, std::string_view arguments,
                                                      const config::Config& config);

// A skill whose name equals `name` ignoring ASCII case, loaded with the arguments.
[[nodiscard]] SkillResolution skill_command_prompt(std::string_view name, std::string_view arguments,
                                                   const std::optional<std::filesystem::path>& working_dir,
                                                   const config::Config& config);

// The skills seen from the folder, else from the process's current folder.
[[nodiscard]] std::vector<skills::Source> list_skills(const std::optional<std::filesystem::path>& working_dir,
                                                      const config::Config& config);

// The Markdown listing of the skills among `sources`, in their order.
[[nodiscard]] std::string skills_text(const std::vector<skills::Source>& sources);

// The Markdown answer to "which skills are installed".
[[nodiscard]] std::string list_skills_text(const std::optional<std::filesystem::path>& working_dir,
                                           const config::Config& config);

}  // namespace tovan::execute_commands
