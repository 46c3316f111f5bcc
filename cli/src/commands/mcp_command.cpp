#include "tovan/cli/commands/mcp_command.hpp"

#include "tovan/acp_protocol/stdio.hpp"
#include "tovan/builtin_extension/builtin_registry.hpp"
#include "tovan/mcp_builtin/server_runner.hpp"
#include "tovan/mcp_builtin_servers/builtin_servers.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands {

std::string_view mcp_server_name(cli_definition::McpServerKind kind) {
  switch (kind) {
    case cli_definition::McpServerKind::Autovisualiser: return "autovisualiser";
    case cli_definition::McpServerKind::Computercontroller: return "computercontroller";
    case cli_definition::McpServerKind::Memory: return "memory";
    case cli_definition::McpServerKind::Tutorial: return "tutorial";
  }
  return "";
}

std::optional<std::string> log_name_for(const cli_definition::Cli& parsed) {
  if (!parsed.command) return std::nullopt;
  if (const auto* mcp = std::get_if<cli_definition::Command::Mcp>(&parsed.command->value)) {
    return "mcp-" + std::string(mcp_server_name(mcp->server));
  }
  return std::nullopt;
}

void register_builtin_servers(const async::Executor& executor) {
  for (const auto& entry : mcp_builtin_servers::builtin_servers()) {
    if (!entry.factory) continue;
    builtin_extension::register_builtin_extension(
        std::string(entry.name), [executor, name = std::string(entry.name), factory = entry.factory](
                                     std::unique_ptr<mcp::ByteReader> in, std::unique_ptr<mcp::ByteWriter> out) {
          mcp_builtin::spawn_in_process(executor, name, factory, std::move(in), std::move(out));
        });
  }
}

async::Task<Result<void>> run_mcp_server(cli_definition::McpServerKind kind) {
  TOVAN_CO_TRY(auto factory, mcp_builtin_servers::builtin_server_factory(mcp_server_name(kind)));
  // Standard output carries protocol messages only from here on.
  auto server = (factory)();
  // An MCP peer's line that is no JSON is dropped, as on every MCP stream.
  auto transport = acp_protocol::make_stdio_transport("stdio", mcp::UnparsableLines::drop);
  co_return co_await mcp_builtin::serve_stdio(std::move(server), std::move(transport));
}

}  // namespace tovan::cli::commands
