#pragma once
// The enabled plugins: the folders under the working folder's .agents/plugins and the
// user's plugins folder, filtered by the `plugins` map of the configuration. A plugin
// found for the first time is recorded there as enabled.

#include <filesystem>
#include <optional>
#include <vector>

#include <tovan/config/plugins.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::plugins::discovery {

using config::plugins::DiscoveredPlugin;

// Project plugins first, each group by name; a name is kept once. Never fails.
[[nodiscard]] std::vector<DiscoveredPlugin> discover_plugins(const std::optional<std::filesystem::path>& working_dir,
                                                             const config::Config& config);

}  // namespace tovan::plugins::discovery
