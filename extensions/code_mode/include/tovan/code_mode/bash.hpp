#pragma once
// The read-only SDK shell: a command line run by the start-up script's shell
// interpreter over a fresh in-memory copy of the instance's SDK files, with "/sdk" as
// working folder. Nothing reaches the real filesystem or the network.

#include <tovan/code_mode/run.hpp>

#include <cstdint>
#include <string>

namespace tovan::code_mode {

struct CommandReport {
  std::string stdout_text;
  std::string stderr_text;
  std::int64_t exit_code = 0;
};

// The bash operation; its failure text is "Bash execution error: Execution error: ...".
Operation<CommandReport> bash_operation(RuntimeInstance instance, std::string command);

// "Exit Code: N\n\n# STDOUT\n<out>\n\n# STDERR\n<err>".
[[nodiscard]] std::string format_command_report(const CommandReport& report);

}  // namespace tovan::code_mode
