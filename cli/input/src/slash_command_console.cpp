#include <ostream>

#include "tovan/input/prompt_keys.hpp"
#include "tovan/input/slash_command.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"

namespace tovan::input {

namespace {

void write_out(std::string_view text) {
  if (auto* out = output::console().out) {
    *out << text;
    out->flush();
  }
}

}  // namespace

InputResult parse_slash_command(std::string_view text) {
  static const SlashCommandPrinter printer{
      .print = write_out,
      .warn = [](std::string_view note) { write_out(output::out_style(note, output::Style::Yellow) + "\n"); },
      .newline_key = [] { return newline_key(); },
  };
  return parse_slash_command(text, printer);
}

}  // namespace tovan::input
