#pragma once
// `tovan plugin install <url>` and `tovan plugin update <name>`: a plugin from a git
// repository into the user's plugins folder, and the report of what came with it.

#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands::plugin {

[[nodiscard]] Result<void> run_plugin_command(const cli_definition::PluginCommand& command);

}  // namespace tovan::cli::commands::plugin
