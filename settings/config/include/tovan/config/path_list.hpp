#pragma once
// Splitting a PATH-like list of files, as TOVAN_ADDITIONAL_CONFIG_FILES holds.

#include <filesystem>
#include <string_view>
#include <vector>

namespace tovan::config {

// Windows rules: entries separated by ";", double quotes start or end a stretch in which
// ";" belongs to the entry (the quotes are dropped), empty entries are kept as empty
// paths, and an empty text gives no entries.
[[nodiscard]] std::vector<std::filesystem::path> split_path_list_windows(std::string_view text);
// POSIX rules: entries separated by ":", empty entries kept, an empty text gives none.
[[nodiscard]] std::vector<std::filesystem::path> split_path_list_posix(std::string_view text);
// The rules of the platform this program was built for.
[[nodiscard]] std::vector<std::filesystem::path> split_path_list(std::string_view text);

}  // namespace tovan::config
