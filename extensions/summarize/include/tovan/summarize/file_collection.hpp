#pragma once
// The files a summary reads: the named paths below the working folder, folders walked in
// name order without following links, the working folder's top-level .gitignore and every
// .git folder left out inside folders, an optional extension filter, large and non-text
// files skipped, and the whole collection stopped once its text passes 1 MiB.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovan::summarize {

inline constexpr std::uint64_t kMaxFileSize = 102400;
inline constexpr std::uint64_t kMaxTotalSize = 1048576;

struct CollectedFile {
  std::filesystem::path path;
  std::string content;
  std::uint64_t line_count = 0;
};

// Fails with the first problem's text ("Path escapes working directory: {}", ...).
[[nodiscard]] std::expected<std::vector<CollectedFile>, std::string> collect_files(
    const std::string& working_dir, const std::vector<std::string>& paths,
    const std::optional<std::vector<std::string>>& extensions);

// The part of the last component after its last "."; none for "a", ".bashrc" and "..".
[[nodiscard]] std::optional<std::string> file_extension(const std::filesystem::path& path);

[[nodiscard]] std::uint64_t count_lines(std::string_view text);

}  // namespace tovan::summarize
