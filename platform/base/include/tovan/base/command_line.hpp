#pragma once
// Splitting a typed command line into words, shell-like but without escapes: double and
// single quotes group, an apostrophe inside a word stays, empty words are dropped.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::base {

// The words of `text`; "Unmatched quote in command" when a quote is left open.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view text);

}  // namespace tovan::base
