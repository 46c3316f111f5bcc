#pragma once
// The table of the MCP servers built into the program: "autovisualiser",
// "computercontroller", "memory" and "tutorial". `tovan mcp <name>` serves one of them
// on standard input and output; a `builtin` extension starts one in-process.

#include <span>
#include <string_view>

#include <tovan/base/error.hpp>
#include <tovan/mcp_builtin/builtin_server.hpp>

namespace tovan::mcp_builtin_servers {

struct BuiltinServerEntry {
  std::string_view name;
  // Empty when this build has no such server.
  mcp_builtin::ServerFactory factory;
};

// Every entry, available or not, in name order.
[[nodiscard]] std::span<const BuiltinServerEntry> builtin_servers();

// The factory of the named server, or why there is none.
[[nodiscard]] Result<mcp_builtin::ServerFactory> builtin_server_factory(std::string_view name);

}  // namespace tovan::mcp_builtin_servers
