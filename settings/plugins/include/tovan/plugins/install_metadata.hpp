#pragma once
// The install record a plugin installed from git keeps in its own folder
// (.tovan-plugin-install.json), and the one way plugin code runs git.
//
//   auto record = install::read_install_metadata(plugins_dir / "notes");
//   if (record && record->auto_update) ...

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/base/time.hpp>

namespace tovan::plugins::install {

inline constexpr std::string_view kInstallRecordFile = ".tovan-plugin-install.json";

struct InstallMetadata {
  std::string source;       // the URL exactly as given at install time
  std::string source_type;  // "git" for every install
  std::string format;       // "open-plugins" or "gemini"
  bool auto_update = false;
  std::optional<SystemTime> last_update_check;
};

// Fails with "Plugin at {} does not contain install metadata and cannot be updated" when
// the folder has no record file, else with the file or JSON reader's error.
[[nodiscard]] Result<InstallMetadata> read_install_metadata(const std::filesystem::path& plugin_dir);

// The record from a file's text.
[[nodiscard]] Result<InstallMetadata> parse_install_metadata(std::string_view text);

// Writes the record with source_type "git", pretty-printed, over any earlier one.
[[nodiscard]] Result<void> write_install_metadata(const std::filesystem::path& plugin_dir, std::string_view source,
                                                  std::string_view format, bool auto_update,
                                                  std::optional<SystemTime> last_update_check);

// Writes a record as read, its source_type included.
[[nodiscard]] Result<void> write_install_record(const std::filesystem::path& plugin_dir, const InstallMetadata& record);

// The record's text: five keys in fixed order, two-space indent, no final line break.
[[nodiscard]] std::string install_record_text(const InstallMetadata& record);

// git with the options that keep a checkout's own configuration from running anything.
[[nodiscard]] std::vector<std::string> git_command();

// A shallow clone of `url` (passed unchanged, after "--") into `destination`. A URL
// beginning with "-" is refused: git would read it as an option.
[[nodiscard]] Result<void> clone_repository(std::string_view url, const std::filesystem::path& destination);

}  // namespace tovan::plugins::install
