#pragma once
// `tovan run`: one headless turn on an instructions file, standard input or a text, in a
// stored session (new or resumed) or in none.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::cli::commands::run {

// What a headless session starts from.
struct RunInput {
  std::optional<std::string> contents;
  std::optional<std::string> system_prompt;
  std::optional<recipe::Recipe> recipe;  // the rendered recipe, for recipe input
  // Its file, when the name was found in the working folder's own recipe folders.
  std::optional<std::filesystem::path> folder_recipe_file;
};

// The recipe was explained or printed: there is nothing to run.
struct NothingToRun {};

// The user's own mistake, already explained on standard error: the run ends with this
// status before anything is stored.
struct InputRefused {
  int exit_status = 1;
};

using ResolvedInput = std::variant<RunInput, InputRefused, NothingToRun>;

// The largest prompt a run reads from a file or standard input.
inline constexpr std::size_t kMaxPromptBytes = 128 * 1024 * 1024;

// Chooses the input: instructions ("-" reads `in` to its end), else the text, else the
// recipe (run, explained or printed as YAML). Refusals are written to `err`.
[[nodiscard]] Result<ResolvedInput> resolve_run_input(const cli_definition::InputOptions& options, bool quiet, std::FILE* in,
                                                      std::FILE* err);

// `--explain`: the recipe's summary and the values it would run with, on standard output.
[[nodiscard]] Result<void> run_explain_mode(const std::string& recipe, const std::vector<cli_definition::KeyValue>& params);
// `--render-recipe`: the rendered recipe as YAML on standard output; a failure is
// written to `err` and refused with status 1.
[[nodiscard]] ResolvedInput run_render_mode(const std::string& recipe, const std::vector<cli_definition::KeyValue>& params,
                                            std::FILE* err);

async::Task<Result<Outcome>> run_command(cli_definition::Command::Run run);

}  // namespace tovan::cli::commands::run
