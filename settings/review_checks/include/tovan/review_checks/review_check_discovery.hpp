#pragma once
// Finding review checks: check files in `.agents/checks` folders and rule files
// (`.agents/REVIEW.md`) at the scan root, along the changed paths and in the per-user
// folders, one check per name with deeper folders and the repository winning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/review_checks/review_check.hpp"

namespace tovan::review_checks {

// Sorted by name; `changed` are paths relative to `root`.
[[nodiscard]] Result<std::vector<ReviewCheck>> discover_checks(const std::filesystem::path& root,
                                                               const std::vector<std::string>& changed);

// home/.config/tovan/checks then home/.config/agents/checks; none without a home.
[[nodiscard]] std::vector<std::filesystem::path> user_check_dirs();

// A lenient load writes a skipped file to standard error instead of failing.
[[nodiscard]] Result<std::vector<ReviewCheck>> load_checks_dir(const std::filesystem::path& scan_root,
                                                               const std::filesystem::path& checks_dir,
                                                               const std::string& scope, bool lenient);

[[nodiscard]] Result<ReviewCheck> parse_check_file(const std::filesystem::path& path);
[[nodiscard]] Result<ReviewCheck> finish_check(ReviewCheck check, const std::string& scope, bool lenient);

// No text when the file is missing, outside the root or not a regular file.
[[nodiscard]] Result<std::optional<std::string>> read_review_md(const std::filesystem::path& path,
                                                                const std::filesystem::path& canonical_root);
[[nodiscard]] ReviewCheck derive_review_md_check(const std::string& folder, const std::filesystem::path& path,
                                                 std::string_view text);

void sort_checks(std::vector<ReviewCheck>& checks);

}  // namespace tovan::review_checks
