#pragma once
// The enabled plugins: the folders under the working folder's .agents/plugins and the
// user's plugins folder, filtered by the `plugins` map of the configuration. A user's
// plugin found for the first time is recorded there as enabled. The working folder's
// plugins come only from a folder the user trusts with the commands they start
// (folder_commands.hpp); the first sight of one records nothing, so a cloned folder
// cannot enable itself.

#include <filesystem>
#include <optional>
#include <vector>

#include <tovan/config/plugins.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::plugins::discovery {

using config::plugins::DiscoveredPlugin;

// The folders in the working folder's .agents/plugins, in listing order; none when that is
// the user's plugins folder itself. Never fails.
[[nodiscard]] std::vector<DiscoveredPlugin> list_project_plugins(const std::filesystem::path& working_dir,
                                                                 const config::Config& config);

// Project plugins first, each group by name; a name is kept once. Never fails.
[[nodiscard]] std::vector<DiscoveredPlugin> discover_plugins(const std::optional<std::filesystem::path>& working_dir,
                                                             const config::Config& config);

}  // namespace tovan::plugins::discovery
