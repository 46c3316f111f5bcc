#pragma once
// Installing a plugin from a git checkout, in the Open Plugins or the Gemini extension
// format: the name checked, the skills collected (Open Plugins skills renamed
// "<plugin>:<skill>"), the folder copied without its links and moved into place with
// one rename, with its install record.
//
//   auto installed = formats::install_from_url(url, auto_update, plugins_dir);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/base/time.hpp>

namespace tovan::plugins::formats {

enum class PluginFormat { OpenPlugins, Gemini };

// "open-plugins" or "gemini", as stored and shown.
[[nodiscard]] std::string_view format_name(PluginFormat format);

struct ImportedSkill {
  std::string name;              // "<plugin>:<skill>" for Open Plugins, the skill's own for Gemini
  std::filesystem::path folder;  // inside the installed copy
};

struct InstalledPlugin {
  std::string name;
  std::string version;
  PluginFormat format = PluginFormat::OpenPlugins;
  std::string source;
  std::filesystem::path location;
  std::vector<ImportedSkill> skills;  // by name
};

struct GeminiManifest {
  std::string name;
  std::string version;
};

// The gemini-extension.json text: "name" and "version" required, other keys ignored.
[[nodiscard]] Result<GeminiManifest> parse_gemini_manifest(std::string_view text);

// The Open Plugins name rules (1-64 of a-z, 0-9, "-", ".", letter or digit at both ends,
// no "--" or ".."); the refusal's text otherwise.
[[nodiscard]] Result<void> check_open_plugins_name(std::string_view name);
[[nodiscard]] Result<void> check_gemini_name(std::string_view name);

// Installs the checkout into `plugins_dir` under the plugin's name; fails when anything
// exists there already. The flag and time go into the install record.
[[nodiscard]] Result<InstalledPlugin> install_from_checkout(std::string_view source,
                                                            const std::filesystem::path& checkout,
                                                            const std::filesystem::path& plugins_dir, bool auto_update,
                                                            std::optional<SystemTime> last_update_check);

// Clones `url` (untrimmed; refused when blank) into a temporary folder and installs it.
[[nodiscard]] Result<InstalledPlugin> install_from_url(std::string_view url, bool auto_update,
                                                       const std::filesystem::path& plugins_dir);

// A new empty folder in `parent` named ".tmp" and six random letters and digits.
[[nodiscard]] Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& parent);

// Copies a folder tree, skipping every symbolic link; ".git" and hidden files included.
[[nodiscard]] Result<void> copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovan::plugins::formats
