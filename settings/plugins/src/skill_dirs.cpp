/*
 * Gathers the folders in which skills are looked for, both the user's own and those that plugins
 * bring. plugin_skill_dirs first runs the automatic updates, then discovers plugins and asks
 * plugin_skill_roots for the folders of each. That function reads the manifest, resolves its
 * declaration and keeps only folders that exist.
 */
#include "tovan/plugins/skill_dirs.hpp"

#include <system_error>

#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/log/log.hpp>
#include <tovan/plugins/discovery.hpp>
#include <tovan/plugins/log_target.hpp>
#include <tovan/plugins/updates.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>
#include <tovan/os/user_folders.hpp>

namespace tovan::plugins {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // links followed
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Uses same_path, so two spellings that differ in a trailing slash or a "./" step count as one
// folder.
bool contains(const std::vector<fs::path>& kept, const fs::path& p) {
  for (const fs::path& k : kept) {
    if (formats::open_plugins::same_path(k, p)) return true;
  }
  return false;
}

}  // namespace

// The folders are not checked for existence. The last two hang on the agents root and are left out
// when it cannot be found.
std::vector<fs::path> user_skill_dirs(const os::Environment& env) {
  std::vector<fs::path> dirs;
  auto agents = os::user_folder(os::FolderKind::AgentsRoot, env);
  if (agents) dirs.push_back(*agents / "skills");
  if (auto config = os::user_folder(os::FolderKind::Config, env)) dirs.push_back(*config / "skills");
  if (agents) {
    // The other tools' folders are siblings of the agents root: for "/h/.agents" the first one is
    // "/h/.claude/skills".
    const fs::path profile = agents->parent_path();
    dirs.push_back(profile / ".claude" / "skills");
    dirs.push_back(profile / ".config" / "agents" / "skills");
  }
  return dirs;
}

std::vector<PluginSkillDir> plugin_skill_dirs(const std::optional<fs::path>& working_dir,
                                              const config::Config& config) {
  // Installed plugins that ask for it are brought up to date first, so discovery sees
  // the new copies; project plugins are never updated.
  if (auto user_plugins = config::paths::Paths::dir(config::paths::DirType::Plugins, config.environment())) {
    for (const auto& attempt : install::auto_update_plugins(std::chrono::system_clock::now(), *user_plugins)) {
      // A failed update only produces a warning, and discovery goes on with the copy that is
      // installed.
      if (attempt.result) continue;
      TOVAN_LOG_WARN(kLogTarget, "Failed to auto-update plugin '" + attempt.name + "': " +
                                           attempt.result.error().message() + ". Using currently installed version.");
    }
  }
  std::vector<PluginSkillDir> out;
  std::vector<fs::path> seen;
  for (const auto& plugin : discovery::discover_plugins(working_dir, config)) {
    for (fs::path& dir : formats::open_plugins::plugin_skill_roots(plugin.root)) {
      // The plugin discovered first keeps a shared folder, and with it decides the project flag.
      if (contains(seen, dir)) continue;
      // Copied here before the next line moves dir away.
      seen.push_back(dir);
      out.push_back({std::move(dir), plugin.project});
    }
  }
  return out;
}

}  // namespace tovan::plugins

namespace tovan::plugins::formats::open_plugins {

// A manifest that cannot be read yields no folders, and the reason is not reported to the caller.
std::vector<fs::path> plugin_skill_roots(const fs::path& plugin_dir) {
  std::vector<fs::path> roots;
  auto manifest = read_manifest(plugin_dir, "");
  if (!manifest) return roots;
  // A plugin that is a single skill: SKILL.md at its top and nothing declared.
  if (!is_folder(plugin_dir / "skills") && !manifest->skills && is_file(plugin_dir / "SKILL.md")) {
    roots.push_back(plugin_dir);
  }
  auto resolved = resolve_skill_paths(plugin_dir, manifest->skills);
  if (!resolved) return roots;
  for (fs::path& dir : *resolved) {
    // resolve_skill_paths does not look at the disk, so declared folders that do not exist are
    // dropped here.
    if (is_folder(dir) && !contains(roots, dir)) roots.push_back(std::move(dir));
  }
  return roots;
}

}  // namespace tovan::plugins::formats::open_plugins
