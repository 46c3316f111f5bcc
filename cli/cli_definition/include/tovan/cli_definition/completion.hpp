#pragma once
// Shell completion scripts generated from a command tree: every command path with its
// sub-commands, options and value sets, written in each shell's own completion form.

#include <string>

#include "tovan/cli_definition/grammar.hpp"

namespace tovan::cli_definition::grammar {

enum class CompletionTarget { Bash, Elvish, Fish, Powershell, Zsh, Nushell };

// The script (for Nushell, a module) that completes `root.bin_name` (else `root.name`).
[[nodiscard]] std::string completion_script(const CommandDef& root, CompletionTarget target);

}  // namespace tovan::cli_definition::grammar
