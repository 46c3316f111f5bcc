#pragma once
// The extension records a client names extensions by ("builtin", "platform" or "mcp",
// tagged by "type"), read strictly, and their mapping onto the extension configuration
// the extension manager works with. The server only reads these records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/session_records.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/json/node.hpp>

namespace tovan::acp::extensions {

struct TovanExtension {
  enum class Kind { Builtin, Platform, Mcp };
  Kind kind = Kind::Builtin;
  std::string name;  // builtin, platform
  std::optional<std::string> description;
  std::optional<std::string> display_name;  // builtin, platform
  std::optional<std::uint64_t> timeout;     // builtin, mcp
  std::optional<bool> bundled;
  std::optional<std::vector<std::string>> available_tools;
  // mcp
  acp_protocol::McpServer server;
  std::vector<std::string> env_keys;
  std::optional<std::string> socket;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret_key;
  std::vector<std::string> scopes;

  // Errors are the JSON reader's texts ("missing field `type`", "unknown variant ...",
  // "data did not match any variant of untagged enum McpServer", ...).
  static json::Result<TovanExtension> from_json(const json::Node& node);
};

// A record's configuration, and the "env" values of a stdio server given inline (name,
// value), which the configuration itself never holds.
struct ClientExtensionConfig {
  extension::ExtensionConfig config;
  std::vector<std::pair<std::string, std::string>> inline_env;
};

// -32602 for an SSE server, and for a stdio server with a socket or OAuth client fields.
[[nodiscard]] std::expected<ClientExtensionConfig, acp_protocol::Error> extension_config_from_client(TovanExtension record);
// As above; a record with inline env values is refused (-32602) as well.
[[nodiscard]] std::expected<extension::ExtensionConfig, acp_protocol::Error> session_extension_config_from_client(
    TovanExtension record);

// "enabledExtensions" of a session/new "_meta": none when absent, else every record in
// order; the first bad one fails the whole list with -32602 "enabledExtensions: <error>".
[[nodiscard]] std::expected<std::optional<std::vector<TovanExtension>>, acp_protocol::Error> enabled_extensions_from_meta(
    const std::optional<Json>& meta);

}  // namespace tovan::acp::extensions
