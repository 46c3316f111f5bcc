/*
 * Splits text that starts with a slash into a command name and its arguments, after trimming it
 * and mapping two exact phrases to /compact.
 */
#include "tovan/reply_stream/slash_command_text.hpp"

#include <tovan/base/text.hpp>

namespace tovan::reply_stream {

std::optional<SlashCommand> parse_slash_command(std::string_view text) {
  std::string_view trimmed = base::trim_whitespace(text);
  // Matches the whole text only: "/summarize now" keeps the name summarize, with now as its
  // argument.
  if (trimmed == "/summarize" || trimmed == "Please compact this conversation") {
    trimmed = "/compact";
  }
  if (!trimmed.starts_with('/')) {
    return std::nullopt;
  }
  std::string_view rest = trimmed.substr(1);
  SlashCommand command;
  auto space = rest.find(' ');
  if (space == std::string_view::npos) {
    command.name = std::string(rest);
  } else {
    command.name = std::string(rest.substr(0, space));
    command.arguments = std::string(base::trim_whitespace(rest.substr(space + 1)));
  }
  return command;
}

}  // namespace tovan::reply_stream
