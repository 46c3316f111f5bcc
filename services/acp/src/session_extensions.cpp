/*
 * Builds the list of extensions a session runs with, turning names, configuration entries, plugins
 * and client-declared MCP servers into extension configs. The sources are merged in a fixed order
 * through upsert_extension_config, so a later source overrides an earlier one of the same name. A
 * recipe's or client's own list ends the merge before configuration, plugins and MCP servers are
 * looked at. The finished list can then be written into a session's extension data.
 */
#include "tovan/acp/session_extensions.hpp"

#include <algorithm>
#include <optional>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/config/platform_extensions.hpp>
#include <tovan/plugins/mcp_servers.hpp>

namespace tovan::acp::server {

namespace {

// `_meta.timeout` counts only as a non-negative whole number.
std::optional<std::uint64_t> timeout_of(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return std::nullopt;
  auto it = meta->find("timeout");
  if (it == meta->end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative number may also be held as a signed integer, so 30 counts in either form, while
  // -1, 30.0 and "30" all give no timeout.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::map<std::string, std::string> as_map(std::vector<std::pair<std::string, std::string>> pairs) {
  std::map<std::string, std::string> out;
  // A later entry of the same name wins.
  for (auto& [k, v] : pairs) out[std::move(k)] = std::move(v);
  return out;
}

// The platform extension of that key, from the registry's texts.
std::optional<extension::ExtensionConfig> platform_config(const std::string& name) {
  for (const auto& def : config::platform_extensions()) {
    // The match is on the registry key and is exact; the config then takes the registry's name,
    // which may be a different text.
    if (def.key != name) continue;
    extension::PlatformExtension p;
    p.name = def.name;
    p.description = def.description;
    p.display_name = def.display_name;
    p.bundled = true;
    return p;
  }
  return std::nullopt;
}

}  // namespace

// A platform extension comes first, and any other name becomes a builtin without a check that one
// exists. The name goes into display_name here, whereas extension_config_for_name puts it into
// description.
extension::ExtensionConfig default_extension_config(const std::string& name) {
  if (auto platform = platform_config(name)) return std::move(*platform);
  extension::BuiltinExtension b;
  b.name = name;
  b.display_name = name;
  b.bundled = true;
  return b;
}

extension::ExtensionConfig extension_config_for_name(const std::string& name) {
  if (auto platform = platform_config(name)) return std::move(*platform);
  extension::BuiltinExtension b;
  b.name = name;
  b.description = name;
  b.bundled = true;
  return b;
}

// Only the MCP servers at the end can make this fail. With a recipe or client list they are
// neither added nor checked, and the recipe's list wins if both are given.
std::expected<std::vector<extension::ExtensionConfig>, acp_protocol::Error> resolve_session_extensions(
    const std::vector<std::string>& default_builtins, const std::vector<std::string>& builtins,
    const config::Config& config, std::vector<acp_protocol::McpServer> servers, const std::filesystem::path& working_dir,
    std::optional<std::vector<extension::ExtensionConfig>> client_extensions,
    std::optional<std::vector<extension::ExtensionConfig>> recipe_extensions) {
  std::vector<extension::ExtensionConfig> configs;
  for (const auto& name : default_builtins) {
    const auto entries = config::extensions::get_all_extensions(config);
    // An entry is sought by its config's own name first and by its normalized key second, so that
    // one stored under either form is found.
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second.config.name() == name; });
    if (entry == entries.end()) {
      const auto key = config::normalize_extension_name(name);
      entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    }
    // A default builtin drops out only when the configuration has an entry for it that is
    // disabled; with no entry it stays in. The names in builtins are not put to this test, so
    // asking for one there brings it back.
    if (entry != entries.end() && !entry->second.enabled) continue;
    upsert_extension_config(configs, extension_config_for_name(name));
  }
  for (const auto& name : builtins) upsert_extension_config(configs, extension_config_for_name(name));
  // A recipe that lists extensions gets those alone besides the builtins, even an empty
  // list; so does a client that names its own.
  if (recipe_extensions) {
    for (auto& c : *recipe_extensions) upsert_extension_config(configs, std::move(c));
    return configs;
  }
  if (client_extensions) {
    for (auto& c : *client_extensions) upsert_extension_config(configs, std::move(c));
    return configs;
  }
  for (auto& [key, entry] : config::extensions::get_all_extensions(config)) {
    if (entry.enabled) upsert_extension_config(configs, std::move(entry.config));
  }
  for (auto& plugin : plugins::mcp_servers::load_plugin_mcp_servers(working_dir, config)) {
    upsert_extension_config(configs, std::move(plugin));
  }
  TOVAN_TRY_VOID(add_mcp_servers_as_extensions(configs, std::move(servers)));
  return configs;
}

// Replacing means erasing and appending, so the new config moves to the end: putting a into [a, b]
// gives [b, a]. Only the first match is removed, which suffices for a list built through this
// function alone.
void upsert_extension_config(std::vector<extension::ExtensionConfig>& configs, extension::ExtensionConfig config) {
  auto same = std::find_if(configs.begin(), configs.end(), [&](const auto& c) { return c.name() == config.name(); });
  if (same != configs.end()) configs.erase(same);
  configs.push_back(std::move(config));
}

// An SSE server ends the loop with an error after the servers before it were already added, so a
// caller must not use configs as a complete list on failure.
std::expected<void, acp_protocol::Error> add_mcp_servers_as_extensions(std::vector<extension::ExtensionConfig>& configs,
                                                         std::vector<acp_protocol::McpServer> servers) {
  for (auto& server : servers) {
    switch (server.kind) {
      case acp_protocol::McpServer::Kind::Sse:
        return std::unexpected(acp_protocol::invalid_params(Json("SSE is unsupported, migrate to streamable_http")));
      case acp_protocol::McpServer::Kind::Stdio: {
        extension::StdioExtension s;
        s.name = std::move(server.name);
        s.cmd = std::move(server.command);
        s.args = std::move(server.args);
        s.envs = extension::Envs::create(as_map(std::move(server.env)));
        s.timeout = timeout_of(server.meta);
        upsert_extension_config(configs, std::move(s));
        break;
      }
      case acp_protocol::McpServer::Kind::Http: {
        extension::StreamableHttpExtension h;
        h.name = std::move(server.name);
        h.uri = std::move(server.url);
        h.headers = as_map(std::move(server.headers));
        h.timeout = timeout_of(server.meta);
        upsert_extension_config(configs, std::move(h));
        break;
      }
    }
  }
  return {};
}

// The session is const and stays as it is; the returned data has to be saved by the caller to take
// effect.
session_record::ExtensionData store_session_extensions(const session_record::Session& session,
                                                const std::vector<extension::ExtensionConfig>& configs) {
  return agent::with_enabled_extensions(session.extension_data, configs);
}

}  // namespace tovan::acp::server
