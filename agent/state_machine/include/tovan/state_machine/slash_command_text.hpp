#pragma once
// Reading a prompt text as a slash command, shared by both reply paths.

#include <optional>
#include <string_view>

#include "tovan/state_machine/operation.hpp"

namespace tovan::state_machine {

// The command a prompt text stands for, or none when it is not one: the text is trimmed,
// "/summarize" and "Please compact this conversation" read as "/compact", and the name is
// split from its arguments at the first space (tabs do not split).
[[nodiscard]] std::optional<SlashCommand> parse_slash_command(std::string_view text);

}  // namespace tovan::state_machine
