#pragma once
// The Open Plugins manifest of a plugin folder (plugin.json): the plugin's name and
// version and the declarations of its components, and how the skills declaration
// becomes a list of folders.
//
//   auto manifest = read_manifest(plugin_dir, "");         // name always filled in
//   auto folders = resolve_skill_paths(plugin_dir, manifest->skills);

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

#include <tovan/base/error.hpp>

namespace tovan::plugins::formats::open_plugins {

struct OpenPluginsManifest {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<Json> skills;       // checked only when resolved
  std::optional<Json> mcp_servers;  // "mcpServers"
};

// One component declaration once parsed.
struct ComponentPaths {
  std::vector<std::string> paths;  // relative to the plugin folder, as declared
  bool exclusive = false;          // the paths replace the component's default folder
  friend bool operator==(const ComponentPaths&, const ComponentPaths&) = default;
};

// The whole file as UTF-8 text; fails with "failed to open file `{}`" or "failed to read
// from file `{}`", the system's text as the cause.
[[nodiscard]] Result<std::string> read_utf8_file(const std::filesystem::path& file);

// The first regular file of .tovan-plugin/plugin.json, .plugin/plugin.json, plugin.json.
[[nodiscard]] std::optional<std::filesystem::path> find_manifest(const std::filesystem::path& plugin_dir);

// The manifest (all fields absent without one) with its name filled in: from `source`
// (where the plugin came from, such as a repository URL) when the manifest gives none,
// else the folder's name, else "plugin". Fails with "failed to open file `{}`",
// "failed to read from file `{}`" or "Failed to parse {}", the cause below.
[[nodiscard]] Result<OpenPluginsManifest> read_manifest(const std::filesystem::path& plugin_dir,
                                                        std::string_view source);

// A string, an array of strings, or {"paths": ..., "exclusive": bool}; null gives none.
[[nodiscard]] std::expected<ComponentPaths, std::string> parse_component_paths(const Json& value);

// A declared path back unchanged when it starts with "./" and has no ".." step.
[[nodiscard]] std::expected<std::string, std::string> check_component_path(std::string_view path);

// The candidate skill folders: <plugin>/skills unless the declaration is exclusive, then
// each declared path joined to the plugin folder; repeats dropped. The folders need not
// exist. The first bad path fails the whole list.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> resolve_skill_paths(
    const std::filesystem::path& plugin_dir, const std::optional<Json>& declaration);

// Equal as paths step by step, "." steps not counted.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tovan::plugins::formats::open_plugins
