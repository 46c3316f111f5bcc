/*
 * Runs the slash command parser with a printer bound to the process console, where warnings appear
 * in yellow with a line break added. Text is dropped when the console has no output stream. The
 * printer is built once, but looks up the console and the newline key at each use.
 */
#include "tovan/input/slash_command_console.hpp"

#include <ostream>

#include "tovan/input/prompt_keys.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/slash_command/slash_command.hpp"

namespace tovan::input {

namespace {

void write_out(std::string_view text) {
  if (auto* out = output::console().out) {
    *out << text;
    out->flush();
  }
}

}  // namespace

slash_command::InputResult parse_slash_command(std::string_view text) {
  static const slash_command::SlashCommandPrinter printer{
      .print = write_out,
      .warn = [](std::string_view note) { write_out(output::out_style(note, output::Style::Yellow) + "\n"); },
      .newline_key = [] { return newline_key(); },
  };
  return slash_command::parse_slash_command(text, printer);
}

}  // namespace tovan::input
