#pragma once
// The slash-command grammar printing on the console's standard output.

#include <string_view>

#include "tovan/slash_command/input_result.hpp"

namespace tovan::input {

// slash_command::parse_slash_command with the console as its printer.
[[nodiscard]] slash_command::InputResult parse_slash_command(std::string_view text);

}  // namespace tovan::input
