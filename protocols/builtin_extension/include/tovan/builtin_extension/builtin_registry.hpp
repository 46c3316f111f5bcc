#pragma once
// The MCP servers compiled into the program, by extension name. The program registers
// them before any command runs; starting an extension only reads the registry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/mcp/stream_transport.hpp>

namespace tovan::builtin_extension {

// Starts one server in the background on the two pipe ends (where it reads the client's
// messages, where it writes its own) and returns at once; the server ends with its input.
using SpawnServerFn =
    std::function<void(std::unique_ptr<mcp::ByteReader> from_client, std::unique_ptr<mcp::ByteWriter> to_client)>;

void register_builtin_extension(std::string name, SpawnServerFn spawn);
// Drops every registered start function. Call before the runtime they run on goes away:
// they hold its executor, which must not outlive it.
void clear_builtin_extensions();
// The start function registered under exactly that name.
[[nodiscard]] std::optional<SpawnServerFn> get_builtin_extension(std::string_view name);

}  // namespace tovan::builtin_extension
