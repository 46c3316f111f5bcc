#pragma once
// Starting one extension from its configuration: the command of a stdio extension (run
// directly or through `docker exec` in the session's container), its launch with the
// standard error kept for the report of a server that dies during the handshake, the
// built-in servers in-process or in the container, and the extension time-out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/extension_manager/container.hpp>
#include <tovan/extension_manager/extension_error.hpp>
#include <tovan/mcp_client/mcp_client.hpp>

namespace tovan::extension_manager {

// What every MCP connection started by the manager receives.
struct ClientContext {
  std::string client_name = "tovan";
  std::optional<std::string> container_id;
  mcp_client::McpClientOptions options;
  std::shared_ptr<mcp_client::ProviderSlot> provider;
  std::shared_ptr<mcp_client::ActionRequiredManager> action_required;
  std::weak_ptr<mcp_client::ToolsCacheOwner> extension_manager;
  std::shared_ptr<mcp_client::ModelSettingsSource> models;
};

struct StdioCommand {
  std::string program;
  std::vector<std::string> args;
  // Laid over the inherited environment; for docker, the values of the "-e" names.
  std::map<std::string, std::string> env;
};

// The extension's own time-out, else TOVAN_DEFAULT_EXTENSION_TIMEOUT, else 300 seconds.
[[nodiscard]] std::uint64_t default_extension_timeout(std::optional<std::uint64_t> own);

// The program to run for a command launched directly: found along the search paths
// (TOVAN_SEARCH_PATHS, ~/.local/bin, npm's global bin folder, PATH), else the text itself.
[[nodiscard]] std::string resolve_command(const std::string& cmd);

// The command line of a stdio extension. In a container the names of `env` go on the
// docker command line as "-e NAME" and the values only into docker's own environment.
[[nodiscard]] StdioCommand stdio_command(const std::string& cmd, const std::vector<std::string>& args,
                                         std::map<std::string, std::string> env,
                                         const std::optional<Container>& container);

// "docker exec -i <id> tovan mcp <name>": a built-in server inside the container.
[[nodiscard]] StdioCommand builtin_container_command(const Container& container, const std::string& normalized_name);

// The search paths and the agent's PATH as one PATH value; none when an entry holds a
// ":".
[[nodiscard]] std::optional<std::string> search_path_value();

// Spawns the command (in a process group of its own, killed with the extension), keeps
// its standard error draining and connects an MCP client over its standard streams.
async::Task<ExtensionResult<std::shared_ptr<mcp_client::McpClient>>> launch_stdio_client(
    StdioCommand command, std::optional<std::uint64_t> timeout, std::filesystem::path working_dir,
    ClientContext context);

}  // namespace tovan::extension_manager
