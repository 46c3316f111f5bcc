/*
 * Maps the names of the built-in servers to functions that create them. A lookup walks a fixed
 * table and returns the matching factory, or an error text that tells an unknown name from one
 * that is listed without a factory.
 */
#include "tovan/mcp_builtin_servers/builtin_servers.hpp"

#include <vector>

#include <tovan/autovisualiser/builtin_autovisualiser.hpp>
#include <tovan/computer_controller/computer_controller_server.hpp>
#include <tovan/mcp_memory/memory_server.hpp>
#include <tovan/mcp_tutorial/tutorial_server.hpp>

namespace tovan::mcp_builtin_servers {

std::span<const BuiltinServerEntry> builtin_servers() {
  // One line per server; a server this build lacks has no factory.
  static const std::vector<BuiltinServerEntry> table{
      {"autovisualiser", [] { return autovisualiser::make_builtin_autovisualiser(); }},
      {"computercontroller", [] { return computer_controller::make_computer_controller_server(); }},
      {"memory", [] { return mcp_memory::make_memory_server(); }},
      {"tutorial", [] { return mcp_tutorial::make_tutorial_server(); }},
  };
  // The span points into the static table, so it stays valid after the return; a local vector
  // would leave it dangling.
  return table;
}

Result<mcp_builtin::ServerFactory> builtin_server_factory(std::string_view name) {
  for (const auto& entry : builtin_servers()) {
    if (entry.name != name) continue;
    if (!entry.factory) return fail("the built-in server '" + std::string(name) + "' is not available in this build");
    return entry.factory;
  }
  return fail("Unknown built-in server: " + std::string(name));
}

}  // namespace tovan::mcp_builtin_servers
