#pragma once
// The plugin settings files: `enabledPlugins` and `disabledPlugins` lists of plugin names
// in <home>/.config/tovan/settings.json and the project's .config/tovan/settings.json and
// settings.local.json. Only read, never written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/os/environment.hpp>

namespace tovan::plugins::discovery {

// Highest precedence first.
enum class PluginSettingsScope { Local, Project, User };

struct PluginSettings {
  std::vector<std::string> enabled_plugins;
  std::vector<std::string> disabled_plugins;
};

struct ScopedPluginSettings {
  PluginSettingsScope scope;
  PluginSettings settings;
};

struct SettingsFile {
  PluginSettingsScope scope;
  std::filesystem::path path;
};

// folder/.config/tovan/settings(.local).json
[[nodiscard]] std::filesystem::path settings_file_path(const std::filesystem::path& folder, bool local);

// The user's file (when a home is known), then the project's settings.json and
// settings.local.json (with a project folder).
[[nodiscard]] std::vector<SettingsFile> settings_files(const std::optional<std::filesystem::path>& project,
                                                       const os::Environment& env);

// The text of one file; other keys ignored, a repeated key or a non-array value refused.
[[nodiscard]] Result<PluginSettings> parse_plugin_settings(std::string_view text);

// The files that could be read, in list order. A missing file is silent; an unreadable
// or malformed one is logged ("Failed to read plugin settings") and left out.
[[nodiscard]] std::vector<ScopedPluginSettings> read_plugin_settings(const std::vector<SettingsFile>& files);

// Whether the settings leave the plugin `name` enabled: local, then project (a name in
// both lists is disabled), then the user's disabled list; enabled when none decides.
[[nodiscard]] bool plugin_enabled_by_settings(const std::vector<ScopedPluginSettings>& settings, std::string_view name);

}  // namespace tovan::plugins::discovery
