#pragma once
// "slash_command": a turn whose prompt is a slash command (and nothing else yet) is
// offered to the `handle_command` of each operation of its list, in order; the first
// step any of them takes is the step.

#include <optional>
#include <string_view>
#include <vector>

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent::state_machine {

// The command a prompt text stands for, or none when it is not one: the text is trimmed,
// "/summarize" and "Please compact this conversation" read as "/compact", and the name is
// split from its arguments at the first space (tabs do not split).
[[nodiscard]] std::optional<tovan::state_machine::SlashCommand> parse_slash_command(std::string_view text);

[[nodiscard]] tovan::state_machine::OperationPtr make_slash_command_operation(
    std::vector<tovan::state_machine::OperationPtr> commands);

}  // namespace tovan::agent::state_machine
