#pragma once
// `tovan skills list`: the skills visible from the current folder as a table with their
// token counts.

#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands::skills {

[[nodiscard]] Result<void> run_skills_command(const cli_definition::SkillsCommand& command);

}  // namespace tovan::cli::commands::skills
