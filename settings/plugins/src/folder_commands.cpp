/*
 * Gathers the commands that plugins would start from their hooks and stdio MCP servers, and puts
 * them before the folder trust check. commands_of builds the list, check_plugins first drops
 * plugins that are switched off, and check_working_folder supplies the project's plugins together
 * with the configured switches. hold_back_recipe turns the resulting standing into either no value
 * or a refusal message.
 */
#include "tovan/plugins/folder_commands.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/folder_trust/trust_texts.hpp>
#include <tovan/hooks/hook_rules.hpp>
#include <tovan/hooks/hook_runner.hpp>
#include <tovan/plugins/discovery.hpp>
#include <tovan/plugins/mcp_servers.hpp>

namespace tovan::plugins::folder_commands {

namespace {

namespace fs = std::filesystem;

void add_hooks(const DiscoveredPlugin& plugin, std::vector<folder_trust::FolderCommand>& out) {
  const fs::path path = plugin.root / "hooks" / "hooks.json";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto rules = hooks::load_hooks_file(path, plugin.name, plugin.root);
  if (!rules) return;
  for (const auto& [event, list] : *rules) {
    for (const hooks::HookRule& rule : list) {
      for (const hooks::CommandAction& action : rule.actions) {
        // The text listed is the command after expansion against this plugin's root, not the raw
        // string from hooks.json.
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
    // Only a stdio config has the command line that launch_line needs, so other kinds add no
    // entry.
    if (!stdio) continue;
    // Named "<plugin>:<server>".
    const std::string_view server = std::string_view(stdio->name).substr(plugin.name.size() + 1);
    // The cut at the plugin name's length plus one drops the prefix and its colon: for plugin
    // "demo", "demo:files" is cut at 5 and shown as "files".
    out.push_back({fmt::format("plugin {}, MCP server {}", plugin.name, server), folder_trust::launch_line(*stdio, base::to_valid_utf8(plugin.root.native()))});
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
    // Switches are keyed by the plugin's root path as UTF-8 text, so the lookup must convert the
    // root the same way. A plugin with no entry counts as on.
    auto it = switches.find(base::to_valid_utf8(plugin.root.native()));
    if (it == switches.end() || it->second.enabled) on.push_back(plugin);
  }
  return folder_trust::check_folder(working_dir, commands_of(on), config);
}

folder_trust::FolderCheck check_working_folder(const fs::path& working_dir, const config::Config& config) {
  // When the parameter can't be had, an empty map stands in, and then every project plugin counts
  // as on and has its commands listed.
  auto map = config.get_param<config::plugins::PluginsMap>("plugins");
  return check_plugins(working_dir, discovery::list_project_plugins(working_dir, config),
                       map ? *map : config::plugins::PluginsMap{}, config);
}

// No value means the recipe may run; a string is the reason it may not.
std::optional<std::string> hold_back_recipe(const fs::path& recipe_file, const fs::path& working_dir,
                                            const config::Config& config) {
  const auto check = check_working_folder(working_dir, config);
  // Only a yes counts: a folder whose listing misses the recipe has not been shown it.
  if (check.standing == folder_trust::Standing::Trusted) return std::nullopt;
  // The report is made only when there are commands to show, but the refusal below is returned
  // either way.
  if (!check.commands.empty()) folder_trust::report_untrusted(check);
  return fmt::format("Failed to run recipe {}: its extensions and checks are commands of folder {}, which is not trusted",
                     folder_trust::visible(recipe_file.native()), folder_trust::visible(check.folder.native()));
}

}  // namespace tovan::plugins::folder_commands
