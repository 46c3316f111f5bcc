#pragma once
// `tovan review`: the change in the current git working tree reviewed by child copies of
// the program, one per changed file and one per review check, their findings printed as
// JSON lines.

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands::review {

async::Task<Result<Outcome>> handle_review(cli_definition::Command::Review options);

}  // namespace tovan::cli::commands::review
