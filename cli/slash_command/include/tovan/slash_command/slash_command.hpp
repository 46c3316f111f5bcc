#pragma once
// Reading a line that begins with "/" as a slash command. The parser only classifies: the
// interactive loop carries out what it returns. A line that is no command of ours goes to
// the agent as text, so commands the agent understands itself still reach it.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/slash_command/input_result.hpp"

namespace tovan::slash_command {

// The agent's own slash commands (without "/") and their descriptions, in help order.
[[nodiscard]] const std::vector<std::pair<std::string_view, std::string_view>>& builtin_commands();
// The slash commands of the interactive prompt itself, in completion order.
[[nodiscard]] const std::vector<std::string_view>& prompt_commands();
// The approval modes: "auto", "approve", "smart_approve", "chat".
[[nodiscard]] const std::vector<std::string_view>& mode_names();

// Where the parser's own texts go: the help and the theme notice plainly, the rename note
// as a warning (yellow where colours are on); the newline key is read only for the help.
struct SlashCommandPrinter {
  std::function<void(std::string_view text)> print;
  std::function<void(std::string_view text)> warn;
  std::function<char32_t()> newline_key;
};

// The command text is the submitted line trimmed. Prints the help, the theme notice or the
// rename note where the command asks for it.
[[nodiscard]] InputResult parse_slash_command(std::string_view text, const SlashCommandPrinter& printer);
// The words after "/prompt ": the name, "--info" and the key=value arguments.
[[nodiscard]] PromptCommandOptions parse_prompt_command(std::string_view rest);
// "/name - description" for the agent's commands the help does not describe itself.
[[nodiscard]] std::vector<std::string> extra_builtin_help_lines();
// The help text; `newline_key` is the letter of the Ctrl key that inserts a line break.
[[nodiscard]] std::string help_text(char32_t newline_key);

}  // namespace tovan::slash_command
