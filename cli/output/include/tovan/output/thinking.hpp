#pragma once
// The thinking indicator: a spinner with a phrase and the Ctrl+C hint while the agent
// works, one for the process, shown only when standard output is a terminal.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovan::output {

// True when TOVAN_CLI_SHOW_THINKING reads as true and standard output is a terminal.
[[nodiscard]] bool should_show_thinking();

// Starts a new indicator in the process's slot (an old one is dropped as it is).
void show_thinking();
// Stops the indicator and clears its line.
void hide_thinking();
// The running indicator shows this text instead of its message.
void set_thinking_message(std::string text);

// The message of the running indicator.
[[nodiscard]] std::optional<std::string> thinking_message();

[[nodiscard]] std::span<const std::string_view> thinking_phrases();

}  // namespace tovan::output
