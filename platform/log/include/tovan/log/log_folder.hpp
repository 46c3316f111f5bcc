#pragma once
// The log folder layout, from the state folder in:
//   <state>/logs/<component>/<local date %Y-%m-%d>/<local time %Y%m%d_%H%M%S>[-<name>].log
// and the clean-up of a component's stale folders.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/time.hpp"

namespace tovan::log {

inline constexpr std::chrono::seconds kLogRetention{14 * 24 * 60 * 60};

[[nodiscard]] std::filesystem::path log_root(const std::filesystem::path& state_folder);
[[nodiscard]] std::filesystem::path dated_log_folder(const std::filesystem::path& log_root, std::string_view component,
                                                     SystemTime start);
[[nodiscard]] std::string log_file_name(const std::optional<std::string>& name, SystemTime start);

// Deletes, with their contents, the direct sub-folders of `component_folder` last modified
// strictly before `now - kLogRetention`. Names are not looked at and plain files stay.
// Links are never followed: a component folder that is a link is left alone, an entry that is a symbolic link stays (it is not a folder
// of ours), and the removal inside a stale folder unlinks links without entering them.
// Never fails; whatever cannot be read or removed is left as it is.
void remove_stale_log_folders(const std::filesystem::path& component_folder, SystemTime now);

}  // namespace tovan::log
