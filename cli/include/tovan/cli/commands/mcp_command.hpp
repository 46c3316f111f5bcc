#pragma once
// `tovan mcp <server>`: one built-in MCP server on standard input and output; and the
// registration that lets every command start the built-in servers in-process.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands {

[[nodiscard]] std::string_view mcp_server_name(cli_definition::McpServerKind kind);

// "mcp-<server>" for the `mcp` command, whose log file is named after its server.
[[nodiscard]] std::optional<std::string> log_name_for(const cli_definition::Cli& parsed);

// Puts every built-in server this build has into the extension registry, each started
// on `executor` when an extension asks for it.
void register_builtin_servers(const async::Executor& executor);

// Serves the server until standard input ends.
async::Task<Result<void>> run_mcp_server(cli_definition::McpServerKind kind);

}  // namespace tovan::cli::commands
