#pragma once
// Parsing a command line against a command tree, and the texts the parser writes: help,
// version, usage and its error reports.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/cli_definition/grammar.hpp"
#include "tovan/cli_definition/matches.hpp"

namespace tovan::cli_definition::grammar {

// The parser ends the process instead of handing back matches: help or version output
// (stdout, status 0), help for a command that needs more (stderr, status 2), or an error
// (stderr, status 2). `text` is complete, line ends included.
struct Stop {
  enum class Kind { Help, Version, Error };
  Kind kind = Kind::Error;
  std::string text;
  int exit_status = 2;
  bool to_stdout = false;
};

// `args[0]` is the program's name as started and is not parsed.
[[nodiscard]] std::expected<Matches, Stop> parse(const CommandDef& root, std::span<const std::string> args);

// The help of the command at `path` (sub-command names below the top), short (-h) or long
// (--help) texts.
[[nodiscard]] std::string render_help(const CommandDef& root, std::span<const std::string> path, bool long_form);

// The help of the `help` sub-command of the command at `path`.
[[nodiscard]] std::string render_help_command_help(const CommandDef& root, std::span<const std::string> path);

// "tovan session [OPTIONS] [COMMAND]".
[[nodiscard]] std::string render_usage(const CommandDef& root, std::span<const std::string> path);

// An error report with the usage of the command at `path`, as the parser writes its own.
[[nodiscard]] Stop error_stop(const CommandDef& root, std::span<const std::string> path, std::string_view message);

}  // namespace tovan::cli_definition::grammar
