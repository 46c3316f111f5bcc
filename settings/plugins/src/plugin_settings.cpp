/*
 * Reads the plugin settings files of the user and the project and decides from them whether a
 * plugin is on. settings_files names the places to look, read_plugin_settings loads those that
 * exist and tags each with its scope, and plugin_enabled_by_settings weighs the scopes against
 * each other. A broken file is logged and then treated like an absent one.
 */
#include "tovan/plugins/plugin_settings.hpp"

#include <algorithm>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/user_folders.hpp>
#include <tovan/plugins/log_target.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>

#include "tovan/base/try.hpp"

namespace tovan::plugins::discovery {

namespace {

namespace fs = std::filesystem;

// One element of the wrong type fails the whole settings file, not just its list.
json::Result<std::vector<std::string>> decode_names(const json::Node& node) {
  if (!node.is_array()) return std::unexpected(node.invalid_type("a sequence"));
  std::vector<std::string> out;
  for (const json::Node& element : node.elements()) {
    if (!element.is_string()) return std::unexpected(element.invalid_type("a string"));
    out.push_back(element.value().get<std::string>());
  }
  return out;
}

json::Result<PluginSettings> decode_settings(const json::Node& node) {
  json::ObjectReader r(node, "struct PluginSettings", {.positional = false});
  PluginSettings out;
  out.enabled_plugins = r.defaulted<std::vector<std::string>>("enabledPlugins", {}, &decode_names);
  out.disabled_plugins = r.defaulted<std::vector<std::string>>("disabledPlugins", {}, &decode_names);
  return r.finish(std::move(out));
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Null means that the scope had no file or an unreadable one. The pointer leads into the given
// vector and lives no longer than its elements.
const PluginSettings* of_scope(const std::vector<ScopedPluginSettings>& all, PluginSettingsScope scope) {
  for (const auto& s : all) {
    if (s.scope == scope) return &s.settings;
  }
  return nullptr;
}

}  // namespace

fs::path settings_file_path(const fs::path& folder, bool local) {
  return folder / ".config" / "tovan" / (local ? "settings.local.json" : "settings.json");
}

std::vector<SettingsFile> settings_files(const std::optional<fs::path>& project, const os::Environment& env) {
  std::vector<SettingsFile> out;
  // The override takes the place of the home folder. With neither, the user scope is left out and
  // the project files are still listed.
  std::optional<fs::path> home = os::path_root_override(env);
  if (!home) {
    if (auto found = os::home_folder(env)) home = *found;
  }
  if (home) out.push_back({PluginSettingsScope::User, settings_file_path(*home, false)});
  if (project) {
    out.push_back({PluginSettingsScope::Project, settings_file_path(*project, false)});
    out.push_back({PluginSettingsScope::Local, settings_file_path(*project, true)});
  }
  return out;
}

Result<PluginSettings> parse_plugin_settings(std::string_view text) {
  auto parsed = json::from_text_with(text, &decode_settings);
  if (!parsed) return std::unexpected(Error(parsed.error().text()));
  return std::move(*parsed);
}

std::vector<ScopedPluginSettings> read_plugin_settings(const std::vector<SettingsFile>& files) {
  std::vector<ScopedPluginSettings> out;
  for (const SettingsFile& file : files) {
    std::error_code ec;
    const auto status = fs::status(file.path, ec);
    if (ec || status.type() == fs::file_type::not_found) continue;
    // The lambda gives TOVAN_TRY something to return from, so a read error ends up in settings
    // instead of leaving the loop.
    auto settings = [&]() -> Result<PluginSettings> {
      TOVAN_TRY(auto text, formats::open_plugins::read_utf8_file(file.path));
      return parse_plugin_settings(text);
    }();
    if (!settings) {
      TOVAN_LOG_WARN(kDiscoveryLogTarget, "Failed to read plugin settings", {"path", base::to_valid_utf8(file.path.native())},
                     {"error", settings.error().display_chain()});
      continue;
    }
    out.push_back({file.scope, std::move(*settings)});
  }
  return out;
}

// Local is asked before Project, and the first of them that lists the name decides. If Local
// enables "a" and Project disables it, "a" is on.
bool plugin_enabled_by_settings(const std::vector<ScopedPluginSettings>& settings, std::string_view name) {
  for (PluginSettingsScope scope : {PluginSettingsScope::Local, PluginSettingsScope::Project}) {
    const PluginSettings* s = of_scope(settings, scope);
    if (!s) continue;
    // Within one scope, disabling beats enabling when a name stands in both lists.
    if (listed(s->enabled_plugins, name)) return !listed(s->disabled_plugins, name);
    if (listed(s->disabled_plugins, name)) return false;
  }
  if (const PluginSettings* user = of_scope(settings, PluginSettingsScope::User)) {
    // At user level only the disabled list counts, as a plugin is on unless something switches it
    // off.
    return !listed(user->disabled_plugins, name);
  }
  return true;
}

}  // namespace tovan::plugins::discovery
