#pragma once
// Reading one hint file with its "@" references expanded: a followed reference becomes
// the referenced file's text between two marker lines. References may only name files
// inside an import boundary, never git metadata or ignored files, and the work is
// bounded by nesting depth, by the number of references and by the bytes pulled in.
// Problems are logged (target "tovan::hints::import_files") and only cost text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/text.hpp>
#include <tovan/hints/ignore_matcher.hpp>

namespace tovan::hints::import_files {

inline constexpr std::size_t kMaxParsedBytes = 131072;
inline constexpr int kMaxDepth = 3;
inline constexpr std::uint64_t kMaxImports = 64;
inline constexpr std::uint64_t kMaxImportedBytes = 1048576;

struct ImportContext {
  std::filesystem::path boundary;                  // canonical
  std::vector<std::filesystem::path> git_folders;  // canonical; at most two
};

// Shared by every nested import of one hint file.
struct ImportBudget {
  std::uint64_t remaining_imports = kMaxImports;
  std::uint64_t remaining_bytes = kMaxImportedBytes;
  bool exhausted = false;
};

// The references being expanded further up, compared as paths.
using InProgress = std::vector<std::filesystem::path>;

// The context of a canonical boundary: the folder its ".git" entry names (a folder, or a
// "gitdir:" file) and that folder's "commondir".
[[nodiscard]] ImportContext make_import_context(const std::filesystem::path& canonical_boundary);

// The canonical path when it may be imported, else the error text naming `shown`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_import_path(
    const std::filesystem::path& canonical, const ImportContext& context, const std::filesystem::path& shown);

// The expanded text of the hint file, or "" when it is skipped.
[[nodiscard]] std::string read_hint_file(const std::filesystem::path& path, const std::filesystem::path& boundary,
                                         InProgress& in_progress, const IgnoreMatcher& ignore);

// `content` of the file at `file_path` with its references expanded; depth 0 is the
// hint file itself.
[[nodiscard]] std::string expand_file_references(std::string_view content, const std::filesystem::path& file_path,
                                                 const ImportContext& context, const IgnoreMatcher& ignore, int depth,
                                                 InProgress& in_progress, ImportBudget& budget);

using base::debug_quoted;

}  // namespace tovan::hints::import_files
