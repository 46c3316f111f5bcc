#pragma once
// `tovan run`: one headless turn on an instructions file, standard input or a text, in a
// stored session (new or resumed) or in none.

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands::run {

// What a headless session starts from.
struct RunInput {
  std::optional<std::string> contents;
  std::optional<std::string> system_prompt;
};

// The user's own mistake, already explained on standard error: the run ends with this
// status before anything is stored.
struct InputRefused {
  int exit_status = 1;
};

using ResolvedInput = std::variant<RunInput, InputRefused>;

// Chooses the input: instructions ("-" reads `in` to its end), else the text, else the
// recipe. Refusals are written to `err`.
[[nodiscard]] Result<ResolvedInput> resolve_run_input(const InputOptions& options, bool quiet, std::FILE* in,
                                                      std::FILE* err);

async::Task<Result<Outcome>> run_command(Command::Run run);

}  // namespace tovan::cli::commands::run
