/*
 * Builds the list of plugins in effect by gathering folders from disk and then narrowing them. The
 * project's folders drop out as a group when the trust check does not allow them. What remains is
 * filtered by path through the `plugins` map, then by name through the settings files, then sorted
 * and stripped of repeated names. That drop has to come last, since it keeps whichever plugin of a
 * name stands first.
 */
#include "tovan/plugins/discovery.hpp"

#include <algorithm>
#include <unordered_set>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/folder_trust/trust_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/plugins/folder_commands.hpp>
#include <tovan/plugins/log_target.hpp>
#include <tovan/plugins/plugin_settings.hpp>

namespace tovan::plugins::discovery {

namespace {

// A folder that cannot be opened adds nothing, while a listing that breaks off midway still adds
// what it had found.
void list_folder(const std::filesystem::path& folder, bool project, std::vector<DiscoveredPlugin>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<DiscoveredPlugin> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!std::filesystem::is_directory(it->path(), kind_ec)) continue;  // links followed
    auto name = it->path().filename().native();
    if (!base::is_valid_utf8(name)) continue;
    found.push_back({name, it->path(), project});
  }
  out.insert(out.end(), found.begin(), found.end());
}

// Equal spellings match without touching the disk. Otherwise both paths must resolve, so a folder
// that does not exist matches no other spelling.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  std::error_code ea;
  std::error_code eb;
  auto ca = std::filesystem::canonical(a, ea);
  auto cb = std::filesystem::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

std::vector<DiscoveredPlugin> list_project_plugins(const std::filesystem::path& working_dir,
                                                   const config::Config& cfg) {
  std::vector<DiscoveredPlugin> out;
  auto user_folder = config::paths::Paths::dir(config::paths::DirType::Plugins, cfg.environment());
  auto project_folder = working_dir / ".agents" / "plugins";
  // Without this test the user's own plugins would be listed a second time as project plugins and
  // held to the folder's trust check.
  if (!user_folder || !same_folder(project_folder, *user_folder)) list_folder(project_folder, true, out);
  return out;
}

std::vector<DiscoveredPlugin> discover_plugins(const std::optional<std::filesystem::path>& working_dir,
                                               const config::Config& cfg) {
  // Read before any plugins folder is looked at, so that their warnings come first.
  auto settings = read_plugin_settings(settings_files(working_dir, cfg.environment()));
  auto map = cfg.get_param<config::plugins::PluginsMap>("plugins");
  config::plugins::PluginsMap entries = map ? std::move(*map) : config::plugins::PluginsMap{};

  std::vector<DiscoveredPlugin> records;
  bool folder_trusted = false;
  if (working_dir) {
    records = list_project_plugins(*working_dir, cfg);
    const auto check = folder_commands::check_plugins(*working_dir, records, entries, cfg);
    // Kept apart from allowed(): that decides whether the folder's plugins are listed, this
    // whether its settings files may turn plugins on.
    folder_trusted = check.standing == folder_trust::Standing::Trusted;
    if (!check.allowed()) {
      folder_trust::report_untrusted(check);
      records.clear();
    }
  }
  if (auto user_folder = config::paths::Paths::dir(config::paths::DirType::Plugins, cfg.environment())) {
    list_folder(*user_folder, false, records);
  }

  bool added = false;
  std::vector<DiscoveredPlugin> kept;
  for (auto& record : records) {
    // Keyed by the folder's path: a project plugin and a user plugin of one name are
    // switched apart.
    const std::string key = base::to_valid_utf8(record.root.native());
    // No entry counts as on; an entry with `enabled` false drops the plugin.
    auto it = entries.find(key);
    if (it == entries.end()) {
      // Only the user's own plugins are recorded: a folder's are on while it is trusted.
      if (!record.project) {
        entries.emplace(key, config::plugins::PluginConfigEntry{true});
        added = true;
      }
      kept.push_back(std::move(record));
    } else if (it->second.enabled) {
      kept.push_back(std::move(record));
    }
  }
  if (added) {
    // One write covers all new entries. If it fails, the plugins stay in this call's result.
    if (auto written = cfg.set_param("plugins", entries); !written) {
      TOVAN_LOG_WARN(kDiscoveryLogTarget, "Failed to persist plugin config entries",
                     {"error", config::to_error(written.error()).display_chain()});
    }
  }
  // The settings files of a folder not trusted may still switch plugins off, never on.
  if (!folder_trusted) {
    for (auto& scoped : settings) {
      // If the user's file disables "notes" and the project's enables it, the project would win by
      // precedence; with its list emptied, "notes" stays off.
      if (scoped.scope != PluginSettingsScope::User) scoped.settings.enabled_plugins.clear();
    }
  }
  // Matched by name, so one entry can switch off a project plugin and a user plugin alike, unlike
  // the path keys above.
  std::erase_if(kept, [&](const DiscoveredPlugin& p) { return !plugin_enabled_by_settings(settings, p.name); });
  std::stable_sort(kept.begin(), kept.end(), [](const DiscoveredPlugin& a, const DiscoveredPlugin& b) {
    return config::plugins::discovery_order(a, b) < 0;
  });
  std::vector<DiscoveredPlugin> unique;
  std::unordered_set<std::string> names;
  for (auto& record : kept) {
    // The first of a name wins, so a project plugin hides the user's; one already filtered out
    // hides nothing.
    if (names.insert(record.name).second) unique.push_back(std::move(record));
  }
  return unique;
}

}  // namespace tovan::plugins::discovery
