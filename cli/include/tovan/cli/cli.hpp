#pragma once
// The command dispatcher: parses the command line and runs the command.

#include <span>
#include <string>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"

namespace tovan::cli {

// What a command asks of the process beyond success or failure.
struct Outcome {
  int exit_status = 0;
};

async::Task<Result<Outcome>> cli(std::span<const std::string> args);

}  // namespace tovan::cli
