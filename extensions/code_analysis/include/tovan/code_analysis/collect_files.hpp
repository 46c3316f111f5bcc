#pragma once
// The regular files below a folder, depth first: hidden entries, what ignore files rule
// out and symbolic links are skipped; unreadable folders are passed over.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tovan::code_analysis {

// Files directly in `root` are at depth 1; `max_depth` 0 means no limit. Each folder's
// entries are taken in name order.
[[nodiscard]] std::vector<std::filesystem::path> collect_files(const std::filesystem::path& root,
                                                               std::uint32_t max_depth);

}  // namespace tovan::code_analysis
