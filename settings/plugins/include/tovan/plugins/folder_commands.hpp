#pragma once
// What a working folder can make the program start: the hook commands and MCP servers of
// the plugins in its .agents/plugins, less those the user's `plugins` switches turn off,
// checked against the user's trust for that folder. Discovery keeps the folder's plugins
// out until the check allows them; the front ends ask or tell from the same check.
//
//   auto check = plugins::folder_commands::check_working_folder(cwd, config);
//   if (check.needs_answer()) ask(folder_trust::trust_question(check));

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tovan/config/plugins.hpp>
#include <tovan/folder_trust/folder_trust.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::plugins::folder_commands {

using config::plugins::DiscoveredPlugin;

// Every hook command (with ${PLUGIN_ROOT} put in) and every MCP server launch line of the
// plugins. A file that does not read brings no command, as it starts none.
[[nodiscard]] std::vector<folder_trust::FolderCommand> commands_of(const std::vector<DiscoveredPlugin>& plugins);

// The check of the folder for those of `plugins` that `switches` leave on.
[[nodiscard]] folder_trust::FolderCheck check_plugins(const std::filesystem::path& working_dir,
                                                      const std::vector<DiscoveredPlugin>& plugins,
                                                      const config::plugins::PluginsMap& switches,
                                                      const config::Config& config);

// The same for the folder's own plugins and the configured switches.
[[nodiscard]] folder_trust::FolderCheck check_working_folder(const std::filesystem::path& working_dir,
                                                             const config::Config& config);

// For a recipe of the folder's own recipe folders that starts commands: nothing while the
// folder is trusted, else the folder's notice is reported and the text why the recipe
// does not run.
[[nodiscard]] std::optional<std::string> hold_back_recipe(const std::filesystem::path& recipe_file,
                                                          const std::filesystem::path& working_dir,
                                                          const config::Config& config);

}  // namespace tovan::plugins::folder_commands
