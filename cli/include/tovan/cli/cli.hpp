#pragma once
// The command dispatcher: parses the command line and runs the command.

#include <span>
#include <string>
#include <variant>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli {

// What a command asks of the process beyond success or failure.
struct Outcome {
  int exit_status = 0;
};

// Matches the arguments against the grammar. Help, version and usage errors are written
// here and come back as the outcome; this needs no runtime and no logging, so such runs
// start neither.
[[nodiscard]] std::variant<cli_definition::Cli, Outcome> parse_command_line(std::span<const std::string> args);
// Records the command and runs it; on the runtime, after logging is set up.
async::Task<Result<Outcome>> run_parsed(cli_definition::Cli parsed);
// Both steps in one.
async::Task<Result<Outcome>> cli(std::span<const std::string> args);
// The line a failed command ends with on standard error: "Error: " and the error's
// report, its control characters shown, since the report may quote a peer.
[[nodiscard]] std::string error_line(const Error& error);

}  // namespace tovan::cli
