#pragma once
// Reading files below a skill (or source) folder that users and repositories control:
// every path element is opened relative to the folder above it without following a
// link, a relative name cannot climb out, and a file must be a regular file within a
// size limit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/config/config.hpp"

namespace tovan::skills::supporting_files {

inline constexpr std::uint64_t kDefaultMaxToolResponseSize = 200000;
inline constexpr std::uint64_t kSourceFileMaxBytes = 1048576;

// The normal components of a relative path split at '/' and '\'; "." is skipped.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> validate_relative_path(std::string_view path);

// True when both paths have the same components ("." and trailing separators ignored).
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// "# Loaded: <display>\n\n<text>\n\n---\nFile loaded into context.", the whole within
// TOVAN_MAX_TOOL_RESPONSE_SIZE characters.
[[nodiscard]] std::expected<std::string, std::string> load_supporting_file(const std::filesystem::path& skill_dir,
                                                                           std::string_view relative,
                                                                           std::string_view display_name,
                                                                           const config::Config& config);

// The text of one file below `folder`, at most 1 MiB.
[[nodiscard]] std::expected<std::string, std::string> read_source_file(const std::filesystem::path& folder,
                                                                       std::string_view relative);

// Writes `text` as the whole of the file `relative` below `folder` (an absolute,
// normalised path walked without following links), creating it when missing. An existing
// file must be a plain file with one link; it is refused unchanged otherwise.
[[nodiscard]] std::expected<void, std::string> write_source_file(const std::filesystem::path& folder,
                                                                 std::string_view relative, std::string_view text);

}  // namespace tovan::skills::supporting_files
