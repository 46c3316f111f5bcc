/*
 * Updates installed plugins from their git source and swaps the new copy in for the old one.
 * update_plugin clones and installs into a staging folder, checks the name, then hands over to
 * replace_installed_plugin, which keeps the old copy as a backup until the new one is in place.
 * auto_update_plugins walks the plugins folder and runs this for each plugin that is due,
 * collecting one result per attempt.
 */
#include "tovan/plugins/updates.hpp"

#include <chrono>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/plugins/install_metadata.hpp>

#include "tovan/base/try.hpp"

namespace tovan::plugins::install {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

Error rename_error(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  return Error::with_causes("failed to rename file from " + path_text(from) + " to " + path_text(to),
                            {ec.message() + " (os error " + std::to_string(ec.value()) + ")"});
}

// Best effort: the error is dropped, because a leftover folder must not hide the outcome of the
// real work.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Only git plugins with automatic updates switched on qualify, and one that was never checked is
// due at once.
bool due(const InstallMetadata& record, SystemTime now) {
  if (!record.auto_update || record.source_type != "git") return false;
  if (!record.last_update_check) return true;
  // Whole seconds, rounded toward zero. A last check that lies in the future gives a negative age,
  // so the plugin is not due.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *record.last_update_check).count();
  return age >= kAutoUpdateInterval;
}

}  // namespace

Result<void> replace_installed_plugin(const fs::path& replacement, const fs::path& installed) {
  if (!installed.has_parent_path()) return std::unexpected(Error("Plugin destination has no parent directory"));
  // The swap folder sits beside the plugin, which is meant to keep the renames within one file
  // system.
  TOVAN_TRY(auto swap, formats::create_staging_folder(installed.parent_path()));
  const fs::path backup = swap / "plugin";
  std::error_code ec;
  fs::rename(installed, backup, ec);
  if (ec) {
    remove_tree(swap);
    return std::unexpected(rename_error(installed, backup, ec));
  }
  // Between the two renames no plugin stands at the installed path; if this one fails, the backup
  // has to go back.
  fs::rename(replacement, installed, ec);
  if (!ec) {
    remove_tree(swap);
    return {};
  }
  const Error failed = rename_error(replacement, installed, ec);
  std::error_code back_ec;
  fs::rename(backup, installed, back_ec);
  // The old copy stays in the swap folder when it cannot go back: never delete it.
  if (back_ec) return std::unexpected(rename_error(backup, installed, back_ec));
  // The old copy is back in place, so the swap folder holds nothing of value. The error reported
  // is that of the failed replacement.
  remove_tree(swap);
  return std::unexpected(failed);
}

Result<formats::InstalledPlugin> update_plugin(SystemTime now, const fs::path& plugins_dir, std::string_view name) {
  if (base::trim_whitespace(name).empty()) return std::unexpected(Error("Plugin name must not be empty"));
  const std::string plugin(name);
  const fs::path folder = plugins_dir / plugin;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(Error("Plugin '" + plugin + "' is not installed"));
  TOVAN_TRY(auto record, read_install_metadata(folder));
  if (record.source_type != "git") {
    return std::unexpected(Error("Plugin '" + plugin + "' was installed from '" + record.source_type +
                                 "' and cannot be updated with this command"));
  }
  fs::create_directories(plugins_dir, ec);
  if (ec) {
    return std::unexpected(
        Error::with_causes("failed to create directory `" + path_text(plugins_dir) + "`", {ec.message()}));
  }
  TOVAN_TRY(auto staging, formats::create_staging_folder(plugins_dir));
  // Removes the staging folder on every return below. After a success the new copy has already
  // been moved out of it.
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { remove_tree(path); }
  } cleanup{staging};
  const fs::path checkout = staging / "checkout";
  TOVAN_TRY_VOID(clone_repository(record.source, checkout));
  TOVAN_TRY(auto installed, formats::install_from_checkout(record.source, checkout, staging, record.auto_update, now));
  // Checked before the swap, so a source whose plugin has changed its name leaves the installed
  // copy alone.
  if (installed.name != plugin) {
    return std::unexpected(
        Error("Updated plugin name '" + installed.name + "' does not match installed plugin '" + plugin + "'"));
  }
  TOVAN_TRY_VOID(replace_installed_plugin(installed.location, folder));
  // The skills were reported inside the staging copy; they now live in the plugin's folder.
  for (auto& skill : installed.skills) {
    // With the staged copy at "s/x", a skill in "s/x/skills/a" moves to "skills/a" under the
    // plugin's folder. A skill at the top gives "." and maps to the folder itself.
    const fs::path inside = skill.folder.lexically_relative(installed.location);
    skill.folder = inside.empty() || inside == "." ? folder : folder / inside;
  }
  installed.location = folder;
  return std::move(installed);
}

std::vector<AutoUpdateResult> auto_update_plugins(SystemTime now, const fs::path& plugins_dir) {
  std::vector<AutoUpdateResult> results;
  std::error_code ec;
  fs::directory_iterator it(plugins_dir, ec);
  if (ec) return results;
  // The entries are listed before any update, since updates create, rename and remove folders in
  // this same directory.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code kind;
    if (!fs::is_directory(entry, kind)) continue;
    const std::string name = base::to_valid_utf8(entry.filename().native());
    auto record = read_install_metadata(entry);
    // Folders without a readable install record are passed over without a result.
    if (!record || !due(*record, now)) continue;
    // Stamped and saved before the attempt, so a failing update is not tried again until the
    // interval has passed.
    record->last_update_check = now;
    if (auto stamped = write_install_record(entry, *record); !stamped) {
      results.push_back({name, std::unexpected(std::move(stamped.error()))});
      // Without a saved stamp the update is not attempted; the write error becomes this plugin's
      // result.
      continue;
    }
    results.push_back({name, update_plugin(now, plugins_dir, name)});
  }
  return results;
}

}  // namespace tovan::plugins::install
