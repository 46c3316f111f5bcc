#pragma once
// The MCP servers enabled plugins declare, in .mcp.json files or inline in their
// manifest, as stdio extension configurations a session starts with its others.
//
//   auto servers = plugins::mcp_servers::load_plugin_mcp_servers(session.working_dir, config);

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"
#include <tovan/base/error.hpp>
#include <tovan/extension/extension_config.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::plugins::mcp_servers {

struct McpServerConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

using McpServers = std::map<std::string, McpServerConfig>;

// One .mcp.json text: an object with an optional "mcpServers" map, or an array of at
// most one such map. Fails with the reader's text.
[[nodiscard]] Result<McpServers> parse_mcp_servers_document(std::string_view text);

// The manifest's inline servers (the map without its "mcpServers" key); fails with
// "Failed to parse inline Open Plugins MCP servers".
[[nodiscard]] Result<McpServers> parse_inline_mcp_servers(const Json& value);

// The first server whose command is blank: "Open Plugins MCP server '{}' command must not be empty".
[[nodiscard]] Result<void> validate_mcp_server_commands(const McpServers& servers);

// Every definition a plugin folder brings (inline in `declaration`, the manifest's
// "mcpServers", then in .mcp.json and the declared files) read and checked; the first
// failure returned. Used before a plugin is installed.
[[nodiscard]] Result<void> validate_plugin_mcp_servers(const std::filesystem::path& plugin_dir,
                                                       const std::optional<Json>& declaration);

// One stdio configuration per server, by name: "<plugin>:<server>", "${PLUGIN_ROOT}"
// replaced by the root, PLUGIN_ROOT in the environment, a five-minute timeout.
[[nodiscard]] std::vector<extension::ExtensionConfig> servers_to_extension_configs(const std::string& plugin_name,
                                                                                  const std::filesystem::path& root,
                                                                                  const McpServers& servers);

// The first of every path equal step by step to an earlier one is kept.
[[nodiscard]] std::vector<std::filesystem::path> dedupe_paths(std::vector<std::filesystem::path> paths);

// The servers of one plugin folder, or the text of the warning that says why it brings none.
[[nodiscard]] std::expected<std::vector<extension::ExtensionConfig>, std::string> plugin_servers(
    const std::string& name, const std::filesystem::path& root);

// The servers of every enabled plugin in discovery order. Never fails: a plugin whose
// declarations cannot be read brings none and is logged as a warning.
[[nodiscard]] std::vector<extension::ExtensionConfig> load_plugin_mcp_servers(
    const std::optional<std::filesystem::path>& working_dir, const config::Config& config);

}  // namespace tovan::plugins::mcp_servers
