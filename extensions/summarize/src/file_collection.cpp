/*
 * Turns named paths into the text of the files they lead to, or into one error text. collect_files
 * resolves the root, loads the ignore rules and checks each path against the root, then hands
 * folders to collect_from_dir, which calls itself for subfolders, and files to process_file. One
 * Walk passes through all of these calls, so the total size limit spans every named path. A
 * skipped entry lets the walk go on, while an error ends it and drops what was gathered.
 */
#include "tovan/summarize/file_collection.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/hints/ignore_matcher.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/try.hpp"
#include "tovan/summarize/log_target.hpp"

namespace tovan::summarize {
namespace {

namespace fs = std::filesystem;

// The two pointers borrow from collect_files and must be set before the walk starts, since the
// helpers use them without a null check.
struct Walk {
  std::vector<CollectedFile> files;
  std::uint64_t total = 0;
  const std::optional<std::vector<std::string>>* extensions = nullptr;
  const hints::IgnoreMatcher* ignore = nullptr;
};

// No filter accepts every file, but an empty list accepts none. Entries are written without the
// dot: "md" matches README.MD, while ".md" matches nothing.
bool matches_extension(const fs::path& path, const std::optional<std::vector<std::string>>& extensions) {
  if (!extensions) return true;
  auto ext = file_extension(path);
  if (!ext) return false;
  const std::string wanted = base::unicode_lower(*ext);
  return std::any_of(extensions->begin(), extensions->end(),
                     [&](const std::string& e) { return base::unicode_lower(e) == wanted; });
}

std::expected<void, std::string> process_file(const fs::path& path, Walk& walk) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to get metadata for {}: {}", path.string(), ec.message()));
  // Checked before opening, so a large file is never read. A file of 102400 bytes passes; one of
  // 102401 is skipped and logged as 100KB.
  if (size > kMaxFileSize) {
    log::debug(kLogTarget, fmt::format("Skipping large file {} ({}KB)", path.string(), size / 1024));
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::debug(kLogTarget, fmt::format("Skipping file {}: cannot be opened", path.string()));
    return {};
  }
  std::ostringstream read;
  // An empty file puts the output stream in a failed state, but str() still gives "", so the file
  // is kept with 0 lines.
  read << in.rdbuf();
  std::string content = std::move(read).str();
  if (!base::is_valid_utf8(content)) {
    log::debug(kLogTarget, fmt::format("Skipping file {}: stream did not contain valid UTF-8", path.string()));
    return {};
  }
  // Added only after the skips above, so files left out do not use up the limit. A total of
  // exactly 1048576 still passes.
  walk.total += content.size();
  if (walk.total > kMaxTotalSize) {
    log::debug(kLogTarget, "Total content size limit reached, stopping collection");
    return std::unexpected(fmt::format("Total content size limit exceeded: {} bytes over the {} byte limit",
                                       walk.total - kMaxTotalSize, kMaxTotalSize));
  }
  // Counted before the push, which moves the content away.
  const std::uint64_t lines = count_lines(content);
  walk.files.push_back({path, std::move(content), lines});
  return {};
}

std::expected<void, std::string> collect_from_dir(const fs::path& dir, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read directory: {}", ec.message()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path().filename());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. It goes by bytes: "B"
  // comes before "a".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  for (const auto& name : entries) {
    const fs::path path = dir / name;
    std::error_code se;
    // Looks at the entry itself and not at a link's target. Following links could loop forever or
    // leave the root, which is checked only for the named paths.
    const auto status = fs::symlink_status(path, se);
    if (se) {
      log::debug(kLogTarget, fmt::format("Skipping {}: failed to get metadata: {}", path.string(), se.message()));
      continue;
    }
    if (fs::is_symlink(status)) continue;
    const bool is_dir = fs::is_directory(status);
    // An ignored folder is dropped whole, before anything in it is read. The folder flag matters
    // because a pattern such as ".git/" applies to folders only.
    if (walk.ignore->entry_is_ignored(path, is_dir)) continue;
    if (is_dir) {
      if (auto r = collect_from_dir(path, walk); !r) return r;
    } else if (fs::is_regular_file(status) && matches_extension(path, *walk.extensions)) {
      if (auto r = process_file(path, walk); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  // The last dot of ".." is at index 1, so the test for a leading dot would miss it and give an
  // empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "a." gives an empty extension, which is not the same as none.
  std::string ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::uint64_t count_lines(std::string_view text) {
  // back() must not be called on empty text.
  if (text.empty()) return 0;
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a newline still counts: "a\nb" and "a\nb\n" both give 2.
  if (text.back() != '\n') ++lines;
  return lines;
}

std::expected<std::vector<CollectedFile>, std::string> collect_files(
    const std::string& working_dir, const std::vector<std::string>& paths,
    const std::optional<std::vector<std::string>>& extensions) {
  std::string root_text = working_dir;
  if (root_text.starts_with("./")) root_text.erase(0, 2);
  hints::IgnoreMatcher ignore{fs::path(root_text)};
  {
    const fs::path gitignore = fs::path(root_text) / ".gitignore";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(gitignore, ec))) (void)ignore.add_file(gitignore);
    ignore.add_patterns(".git/\n");
  }
  std::error_code ec;
  const fs::path root = fs::canonical(working_dir, ec);
  if (ec) {
    return std::unexpected(fmt::format("Failed to canonicalize working directory {}: {}", working_dir, ec.message()));
  }
  Walk walk;
  walk.extensions = &extensions;
  walk.ignore = &ignore;
  for (const auto& named : paths) {
    const fs::path given(named);
    // Must come before the join, because joining an absolute path would discard the root.
    if (given.is_absolute()) return std::unexpected(fmt::format("Absolute paths are not allowed: {}", named));
    const fs::path joined = root / given;
    std::error_code se;
    if (!fs::exists(joined, se) || se) {
      return std::unexpected(fmt::format("Path does not exist: {}", joined.string()));
    }
    // Resolves links and "..", so the check below sees where the path really leads.
    const fs::path canonical = fs::canonical(joined, se);
    if (se) return std::unexpected(fmt::format("Failed to canonicalize path {}: {}", joined.string(), se.message()));
    // Compares whole components, not characters: with root /w/app, the path /w/app2/f is refused
    // although its text starts the same. The root itself is accepted.
    auto [r, c] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    if (r != root.end()) return std::unexpected(fmt::format("Path escapes working directory: {}", joined.string()));
    // A file named directly is not held against the ignore rules, but the extension filter and
    // size limits still apply. A path named twice is read and counted twice.
    if (fs::is_directory(canonical, se)) {
      TOVAN_TRY_VOID(collect_from_dir(canonical, walk));
    } else if (fs::is_regular_file(canonical, se) && matches_extension(canonical, extensions)) {
      TOVAN_TRY_VOID(process_file(canonical, walk));
    }
  }
  // A member of a local is not moved on return by itself; without the move all the contents would
  // be copied.
  return std::move(walk.files);
}

}  // namespace tovan::summarize
