#pragma once
// The command-line paths that end in an interactive terminal session: `session` without
// a sub-command (new, resumed, forked or edited), the program run with no sub-command,
// and `doctor`. A session that cannot be built was reported by the builder and ends
// with status 1.

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli {

// `session` without a sub-command.
async::Task<Result<Outcome>> run_session_command(cli_definition::Command::Session options);
// No sub-command, with a configuration file present: a new session.
async::Task<Result<Outcome>> run_default_session();
// `doctor`: a session that is not stored, started with the "/doctor" command.
async::Task<Result<Outcome>> run_doctor();

}  // namespace tovan::cli
