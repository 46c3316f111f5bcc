#pragma once
// Bringing an installed git plugin up to date: a fresh clone of its recorded source,
// installed beside it and swapped into its place. Automatic updates run for plugins
// whose record asks for them, at most once a day.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/base/time.hpp>
#include <tovan/plugins/installer.hpp>

namespace tovan::plugins::install {

// Seconds between two automatic updates of one plugin.
inline constexpr long long kAutoUpdateInterval = 86'400;

// Re-clones and reinstalls the plugin `name` of `plugins_dir`; a failure leaves the
// installed copy as it was.
[[nodiscard]] Result<formats::InstalledPlugin> update_plugin(SystemTime now, const std::filesystem::path& plugins_dir,
                                                             std::string_view name);

// Moves `installed` aside, `replacement` into its place, and the old copy back when that
// fails.
[[nodiscard]] Result<void> replace_installed_plugin(const std::filesystem::path& replacement,
                                                    const std::filesystem::path& installed);

struct AutoUpdateResult {
  std::string name;
  Result<formats::InstalledPlugin> result;
};

// Updates every plugin of `plugins_dir` whose record has auto_update on and a check at
// least a day old (or none). The record is stamped with `now` before the attempt, so a
// failing one is not retried for a day.
[[nodiscard]] std::vector<AutoUpdateResult> auto_update_plugins(SystemTime now,
                                                                const std::filesystem::path& plugins_dir);

}  // namespace tovan::plugins::install
