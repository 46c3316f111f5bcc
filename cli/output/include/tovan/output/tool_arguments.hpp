#pragma once
// A tool call's arguments as an indented tree: one line per scalar, keys dim, values
// coloured by kind, text cut to the terminal line unless everything is asked for.

#include <string>
#include <string_view>

#include "tovan/conversation/json.hpp"

namespace tovan::output {

// Every entry of the object at the depth (four spaces per level); nothing for null.
void print_arguments(const conversation::Json& arguments, std::size_t depth, bool debug);
// A formatted label and one scalar value on one line.
void print_argument_value(std::string_view label, const conversation::Json& value, bool debug);
// The path with the home folder as "~/" and, past 60 bytes, the middle folders cut to
// their first letter; unchanged in debug mode.
[[nodiscard]] std::string shorten_path(std::string_view path, bool debug);

}  // namespace tovan::output
