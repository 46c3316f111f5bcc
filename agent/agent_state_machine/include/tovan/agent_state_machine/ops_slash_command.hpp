#pragma once
// "slash_command": a turn whose prompt is a slash command (and nothing else yet) is
// offered to the `handle_command` of each operation of its list, in order; the first
// step any of them takes is the step.

#include <optional>
#include <string_view>
#include <vector>

#include <tovan/state_machine/operation.hpp>
#include <tovan/reply_stream/slash_command_text.hpp>

namespace tovan::agent_state_machine {

using tovan::reply_stream::parse_slash_command;

[[nodiscard]] tovan::state_machine::OperationPtr make_slash_command_operation(
    std::vector<tovan::state_machine::OperationPtr> commands);

}  // namespace tovan::agent_state_machine
