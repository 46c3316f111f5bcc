#include "tovan/plugins/folder_commands.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/hooks/hook_rules.hpp>
#include <tovan/hooks/hook_runner.hpp>
#include <tovan/plugins/discovery.hpp>
#include <tovan/plugins/mcp_servers.hpp>

namespace tovan::plugins::folder_commands {

namespace {

namespace fs = std::filesystem;

// A word as sh reads it back: plain when it has nothing sh treats specially, else in
// single quotes. Two different argument lists never join into one text.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// "cd DIR && KEY=VALUE ... CMD ARGS": everything that decides what the server runs;
// PLUGIN_ROOT left out while it names the plugin's folder, as it does for every server.
std::string launch_line(const extension::StdioExtension& server, const fs::path& root) {
  std::string line;
  if (server.cwd) line += "cd " + shell_word(*server.cwd) + " && ";
  for (const auto& [key, value] : server.envs) {
    if (key == "PLUGIN_ROOT" && value == base::to_valid_utf8(root.native())) continue;
    line += shell_word(key + "=" + value) + " ";
  }
  line += shell_word(server.cmd);
  for (const std::string& arg : server.args) line += " " + shell_word(arg);
  return line;
}

void add_hooks(const DiscoveredPlugin& plugin, std::vector<folder_trust::FolderCommand>& out) {
  const fs::path path = plugin.root / "hooks" / "hooks.json";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto rules = hooks::load_hooks_file(path, plugin.name, plugin.root);
  if (!rules) return;
  for (const auto& [event, list] : *rules) {
    for (const hooks::HookRule& rule : list) {
      for (const hooks::CommandAction& action : rule.actions) {
        out.push_back({fmt::format("plugin {}, {} hook", plugin.name, hooks::hook_event_name(event)),
                       hooks::expand_command(action.command, plugin.root)});
      }
    }
  }
}

void add_servers(const DiscoveredPlugin& plugin, std::vector<folder_trust::FolderCommand>& out) {
  auto servers = mcp_servers::plugin_servers(plugin.name, plugin.root);
  if (!servers) return;
  for (const auto& config : *servers) {
    const auto* stdio = config.as<extension::StdioExtension>();
    if (!stdio) continue;
    // Named "<plugin>:<server>".
    const std::string_view server = std::string_view(stdio->name).substr(plugin.name.size() + 1);
    out.push_back({fmt::format("plugin {}, MCP server {}", plugin.name, server), launch_line(*stdio, plugin.root)});
  }
}

}  // namespace

std::vector<folder_trust::FolderCommand> commands_of(const std::vector<DiscoveredPlugin>& plugins) {
  std::vector<folder_trust::FolderCommand> out;
  for (const DiscoveredPlugin& plugin : plugins) {
    add_hooks(plugin, out);
    add_servers(plugin, out);
  }
  return out;
}

folder_trust::FolderCheck check_plugins(const fs::path& working_dir, const std::vector<DiscoveredPlugin>& plugins,
                                        const config::plugins::PluginsMap& switches, const config::Config& config) {
  std::vector<DiscoveredPlugin> on;
  for (const DiscoveredPlugin& plugin : plugins) {
    auto it = switches.find(base::to_valid_utf8(plugin.root.native()));
    if (it == switches.end() || it->second.enabled) on.push_back(plugin);
  }
  return folder_trust::check_folder(working_dir, commands_of(on), config);
}

folder_trust::FolderCheck check_working_folder(const fs::path& working_dir, const config::Config& config) {
  auto map = config.get_param<config::plugins::PluginsMap>("plugins");
  return check_plugins(working_dir, discovery::list_project_plugins(working_dir, config),
                       map ? *map : config::plugins::PluginsMap{}, config);
}

}  // namespace tovan::plugins::folder_commands
