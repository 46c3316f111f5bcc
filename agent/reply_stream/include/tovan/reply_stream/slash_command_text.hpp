#pragma once
// Reading a prompt text as a slash command, shared by both reply paths.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::reply_stream {

// A slash command: the name after "/" up to the first blank, and the trimmed rest.
struct SlashCommand {
  std::string name;
  std::string arguments;
};

// The command a prompt text stands for, or none when it is not one: the text is trimmed,
// "/summarize" and "Please compact this conversation" read as "/compact", and the name is
// split from its arguments at the first space (tabs do not split).
[[nodiscard]] std::optional<SlashCommand> parse_slash_command(std::string_view text);

}  // namespace tovan::reply_stream
