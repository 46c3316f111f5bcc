/*
 * Turns the MCP servers a plugin declares into stdio extension configs, and checks such
 * declarations for the installer. Servers come from .mcp.json, from files the manifest names, or
 * inline from the manifest. plugin_servers gathers them and passes them through
 * servers_to_extension_configs, which prefixes the names and fills in the plugin root, while
 * validate_plugin_mcp_servers only reports errors. load_plugin_mcp_servers does this for the
 * discovered plugins and skips one that fails.
 */
#include "tovan/plugins/mcp_servers.hpp"

#include <system_error>
#include <utility>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/plugins/discovery.hpp>
#include <tovan/plugins/log_target.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::plugins::mcp_servers {

namespace {

namespace fs = std::filesystem;
namespace open_plugins = formats::open_plugins;

constexpr std::string_view kPlaceholder = "${PLUGIN_ROOT}";

json::Result<McpServerConfig> decode_server(const json::Node& node) {
  json::ObjectReader r(node, "struct McpServerConfig");
  McpServerConfig out;
  // Only the command is required; a server without args, env or cwd gets empty ones.
  out.command = r.required<std::string>("command");
  out.args = r.defaulted<std::vector<std::string>>("args", {});
  out.env = r.defaulted<std::map<std::string, std::string>>("env", {});
  out.cwd = r.defaulted<std::optional<std::string>>("cwd", std::nullopt);
  return r.finish(std::move(out));
}

json::Result<McpServers> decode_servers(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
  McpServers out;
  for (const json::Member& m : node.members()) {
    // One malformed server fails the whole map, so the good entries beside it are not returned
    // either.
    TOVAN_TRY(auto server, decode_server(m.value));
    // A name given twice: the later entry wins.
    out.insert_or_assign(std::string(m.key), std::move(server));
  }
  return out;
}

json::Result<McpServers> decode_document(const json::Node& node) {
  json::ObjectReader r(node, "struct McpServersDocument");
  // A document without "mcpServers" is valid and yields no servers.
  auto servers = r.defaulted<McpServers>("mcpServers", {}, &decode_servers);
  return r.finish(std::move(servers));
}

// Copies the text piece by piece and puts the root in place of each placeholder. With root
// "/p/demo", "${PLUGIN_ROOT}/bin/x" matches at 0, start moves to 14, and the tail gives
// "/p/demo/bin/x". The inserted root is not searched again, so a root that contains the
// placeholder can't cause an endless loop.
std::string replace_placeholder(std::string_view text, const std::string& root) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(kPlaceholder, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(root);
    start = at + kPlaceholder.size();
  }
  out.append(text.substr(start));
  return out;
}

// What a plugin's warning says of a failure: a parse failure without the reader's
// detail, an open or read failure with the system's text.
std::string warning_text(const Error& error) {
  // The kind of failure is recognised by how its message begins, so rewording a parse error
  // changes which text is shown.
  return error.message().starts_with("Failed to parse") ? error.message() : error.display_chain();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

}  // namespace

std::expected<std::vector<extension::ExtensionConfig>, std::string> plugin_servers(const std::string& name,
                                                                                 const fs::path& root) {
  auto manifest = open_plugins::read_manifest(root, "");
  if (!manifest) return std::unexpected(warning_text(manifest.error()));
  std::vector<fs::path> candidates;
  std::optional<Json> inline_servers;
  const auto& declared = manifest->mcp_servers;
  // An object with no keys but "paths" and "exclusive" points to files; any other key makes it a
  // map of servers. {"paths": ["a.json"]} names a file, while {"files": {"command": "x"}} defines
  // a server called "files". An empty object counts as the first kind.
  const bool paths_only = declared && declared->is_object() && [&] {
    for (const auto& [key, value] : declared->items()) {
      if (key != "paths" && key != "exclusive") return false;
    }
    return true;
  }();
  if (!declared) {
    candidates.push_back(root / ".mcp.json");
  } else if (paths_only || !declared->is_object()) {
    TOVAN_TRY(auto paths, open_plugins::parse_component_paths(*declared));
    // The default file is read along with the named ones unless the manifest asks for its own
    // paths exclusively.
    if (!paths.exclusive) candidates.push_back(root / ".mcp.json");
    for (const std::string& path : paths.paths) {
      TOVAN_TRY(auto checked, open_plugins::check_component_path(path));
      candidates.push_back(root / checked);
    }
  } else {
    // Inline servers add to the default file instead of replacing it, and they come after it in
    // the result.
    candidates.push_back(root / ".mcp.json");
    inline_servers = *declared;
  }
  std::vector<extension::ExtensionConfig> out;
  // Removing duplicates keeps a manifest that names .mcp.json itself from loading its servers
  // twice. A candidate that is not a file is skipped without an error.
  for (const fs::path& file : dedupe_paths(std::move(candidates))) {
    if (!is_file(file)) continue;
    auto text = open_plugins::read_utf8_file(file);
    if (!text) return std::unexpected(warning_text(text.error()));
    auto servers = parse_mcp_servers_document(*text);
    if (!servers) return std::unexpected("Failed to parse " + base::to_valid_utf8(file.native()));
    for (auto& config : servers_to_extension_configs(name, root, *servers)) out.push_back(std::move(config));
  }
  if (inline_servers) {
    auto servers = parse_inline_mcp_servers(*inline_servers);
    if (!servers) return std::unexpected(servers.error().message());
    for (auto& config : servers_to_extension_configs(name, root, *servers)) out.push_back(std::move(config));
  }
  return out;
}

Result<McpServers> parse_mcp_servers_document(std::string_view text) {
  auto parsed = json::from_text_with(text, &decode_document);
  if (!parsed) return std::unexpected(Error(parsed.error().text()));
  return std::move(*parsed);
}

Result<McpServers> parse_inline_mcp_servers(const Json& value) {
  auto parsed = decode_servers(json::Node(value));
  if (!parsed) {
    return std::unexpected(Error::with_causes("Failed to parse inline Open Plugins MCP servers", {parsed.error().text()}));
  }
  return std::move(*parsed);
}

// Decoding only demands that a command is present, so an empty or blank one such as "  " gets
// through it and is refused here.
Result<void> validate_mcp_server_commands(const McpServers& servers) {
  for (const auto& [name, server] : servers) {
    if (base::trim_whitespace(server.command).empty()) {
      return std::unexpected(Error("Open Plugins MCP server '" + name + "' command must not be empty"));
    }
  }
  return {};
}

Result<void> validate_plugin_mcp_servers(const fs::path& plugin_dir, const std::optional<Json>& declaration) {
  // A JSON null is treated like no declaration at all.
  const bool has_declaration = declaration && !declaration->is_null();
  bool inline_definitions = false;
  if (has_declaration && declaration->is_object()) {
    for (const auto& [key, value] : declaration->items()) {
      // Uses the same rule as plugin_servers to tell inline servers from file paths; the two must
      // change together, or a declaration would be checked one way and loaded another.
      if (key != "paths" && key != "exclusive") inline_definitions = true;
    }
  }
  if (inline_definitions) {
    TOVAN_TRY(auto servers, parse_inline_mcp_servers(*declaration));
    if (auto checked = validate_mcp_server_commands(servers); !checked) return checked;
  } else if (has_declaration) {
    if (auto paths = open_plugins::parse_component_paths(*declaration); !paths) {
      return std::unexpected(Error(std::move(paths.error())));
    }
  }
  // Without a declaration, or with inline servers, this stays default-constructed and adds no
  // files of its own.
  open_plugins::ComponentPaths declared;
  if (has_declaration && !(declaration->is_object() && declaration->contains("mcpServers")) && !inline_definitions) {
    auto paths = open_plugins::parse_component_paths(*declaration);
    if (!paths) return std::unexpected(Error(std::move(paths.error())));
    declared = std::move(*paths);
  }
  std::vector<fs::path> files;
  if (!declared.exclusive) files.push_back(plugin_dir / ".mcp.json");
  for (const std::string& path : declared.paths) {
    auto checked = open_plugins::check_component_path(path);
    if (!checked) return std::unexpected(Error(std::move(checked.error())));
    files.push_back(plugin_dir / *checked);
  }
  for (const fs::path& file : dedupe_paths(std::move(files))) {
    // A declared file that doesn't exist passes, just as it is skipped when the servers are
    // loaded.
    if (!is_file(file)) continue;
    TOVAN_TRY(auto text, open_plugins::read_utf8_file(file));
    auto value = json::parse(text);
    if (!value) {
      return std::unexpected(
          Error::with_causes("Failed to parse " + base::to_valid_utf8(file.native()), {value.error().text()}));
    }
    // Read from the parsed value: a key given twice keeps its last value.
    auto servers = decode_document(json::Node(*value));
    if (!servers) return std::unexpected(Error(servers.error().text()));
    if (auto checked = validate_mcp_server_commands(*servers); !checked) return checked;
  }
  return {};
}

// Builds one config per server, in the map's key order. The placeholder is filled in for the
// command, arguments, environment values and working directory, but not for names or environment
// keys.
std::vector<extension::ExtensionConfig> servers_to_extension_configs(const std::string& plugin_name, const fs::path& root,
                                                                     const McpServers& servers) {
  const std::string root_text = base::to_valid_utf8(root.native());
  std::vector<extension::ExtensionConfig> out;
  for (const auto& [server_name, server] : servers) {
    extension::StdioExtension s;
    // The prefix keeps equal server names of different plugins apart. The folder command listing
    // cuts it off again by length, so the one-character separator must stay.
    s.name = plugin_name + ":" + server_name;
    s.cmd = replace_placeholder(server.command, root_text);
    for (const std::string& arg : server.args) s.args.push_back(replace_placeholder(arg, root_text));
    // PLUGIN_ROOT goes in first, so a server that sets the same key in its own env replaces this
    // value.
    std::map<std::string, std::string> env{{"PLUGIN_ROOT", root_text}};
    for (const auto& [key, value] : server.env) env.insert_or_assign(key, replace_placeholder(value, root_text));
    s.envs = extension::Envs::create(std::move(env));
    if (server.cwd) s.cwd = replace_placeholder(*server.cwd, root_text);
    s.timeout = 300;
    s.bundled = false;
    out.push_back(std::move(s));
  }
  return out;
}

// Keeps the first of each group of equal paths and the order of the rest: a, b, a becomes a, b.
// Equality is decided by same_path, and every path is compared with all those kept so far, which
// suits short lists.
std::vector<fs::path> dedupe_paths(std::vector<fs::path> paths) {
  std::vector<fs::path> kept;
  for (fs::path& p : paths) {
    bool seen = false;
    for (const fs::path& k : kept) seen = seen || open_plugins::same_path(k, p);
    if (!seen) kept.push_back(std::move(p));
  }
  return kept;
}

std::vector<extension::ExtensionConfig> load_plugin_mcp_servers(const std::optional<fs::path>& working_dir,
                                                                const config::Config& config) {
  std::vector<extension::ExtensionConfig> out;
  for (const auto& plugin : discovery::discover_plugins(working_dir, config)) {
    auto servers = plugin_servers(plugin.name, plugin.root);
    // plugin_servers returns either all servers or an error, so one bad file drops every server of
    // that plugin. The warning is logged and the other plugins still load.
    if (!servers) {
      TOVAN_LOG_WARN(kMcpServersLogTarget, "Failed to load plugin MCP servers; skipping", {"plugin", plugin.name},
                     {"root", base::to_valid_utf8(plugin.root.native())}, {"error", servers.error()});
      continue;
    }
    for (auto& s : *servers) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tovan::plugins::mcp_servers
