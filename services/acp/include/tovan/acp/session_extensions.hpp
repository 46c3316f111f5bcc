#pragma once
// The extensions of a session a client opens: the server's builtins, the configured and
// plugin extensions and the MCP servers the request names, merged into the session's
// stored list of enabled extensions.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <tovan/acp_protocol/session_records.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::acp::server {

// A platform extension's configuration when the registry has the name, else a builtin one;
// both bundled, with no tools listed.
[[nodiscard]] extension::ExtensionConfig default_extension_config(const std::string& name);

// The configuration a builtin name gives a new session: the registry's platform
// extension, else a builtin one whose description is the name.
[[nodiscard]] extension::ExtensionConfig extension_config_for_name(const std::string& name);

// The extensions a new session starts with: the default names the configuration does
// not disable, the command-line names, then either the extensions the session's recipe
// lists (when it has the member, even empty), the client's own list (when it sent one,
// even an empty one) or the extensions the configuration enables, the MCP servers
// of the plugins enabled for the session's folder and the request's MCP servers. Last
// added wins per exact name.
[[nodiscard]] std::expected<std::vector<extension::ExtensionConfig>, acp_protocol::Error> resolve_session_extensions(
    const std::vector<std::string>& default_builtins, const std::vector<std::string>& builtins,
    const config::Config& config, std::vector<acp_protocol::McpServer> servers, const std::filesystem::path& working_dir,
    std::optional<std::vector<extension::ExtensionConfig>> client_extensions = std::nullopt,
    std::optional<std::vector<extension::ExtensionConfig>> recipe_extensions = std::nullopt);

// Replaces the configuration of exactly that name (moving it to the end), else appends.
void upsert_extension_config(std::vector<extension::ExtensionConfig>& configs, extension::ExtensionConfig config);

// Converts and merges the servers in order; an SSE server stops with -32602 "SSE is
// unsupported, migrate to streamable_http" (the servers before it stay merged).
[[nodiscard]] std::expected<void, acp_protocol::Error> add_mcp_servers_as_extensions(std::vector<extension::ExtensionConfig>& configs,
                                                                       std::vector<acp_protocol::McpServer> servers);

// A copy of the session's extension data with the list as its enabled extensions.
[[nodiscard]] session_record::ExtensionData store_session_extensions(const session_record::Session& session,
                                                              const std::vector<extension::ExtensionConfig>& configs);

}  // namespace tovan::acp::server
