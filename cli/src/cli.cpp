#include "tovan/cli/cli.hpp"

#include <cstdio>

#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/parser.hpp"
#include "tovan/log/log.hpp"

namespace tovan::cli {

namespace {

void write(const std::string& text, std::FILE* to) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The commands whose bodies this build has; the others parse but refuse to run, so a
// script never mistakes them for success.
Result<Outcome> run_command(const Command& command) {
  if (const auto* completion = std::get_if<Command::Completion>(&command.value)) {
    write(completion_script_for(*completion), stdout);
    return Outcome{};
  }
  return fail("the '" + std::string(command.name()) + "' command is not available in this build");
}

}  // namespace

async::Task<Result<Outcome>> cli(std::span<const std::string> args) {
  const auto definition = Cli::command_definition();
  auto matches = grammar::parse(definition, args);
  if (!matches) {
    write(matches.error().text, matches.error().to_stdout ? stdout : stderr);
    co_return Outcome{.exit_status = matches.error().exit_status};
  }
  auto parsed = Cli::from_matches(*matches);
  if (!parsed) {
    write(grammar::error_stop(definition, {}, parsed.error().message).text, stderr);
    co_return Outcome{.exit_status = 2};
  }
  if (!parsed->command) {
    co_return fail("the interactive session is not available in this build");
  }
  const std::string name(parsed->command->name());
  TOVAN_LOG_INFO("tovan_cli", "CLI command executed", {"command", name});
  co_return run_command(*parsed->command);
}

}  // namespace tovan::cli
