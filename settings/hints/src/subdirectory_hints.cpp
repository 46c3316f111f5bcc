/*
 * Loads hint files from folders below the working directory once those folders have come up.
 * Callers queue folders with add_pending, and load empties that queue, drops what lies outside the
 * working directory or was handled before, and returns one keyed hint per remaining folder that
 * has text. The set of loaded folders persists between calls, which keeps a folder from being
 * reported twice.
 */
#include "tovan/hints/subdirectory_hints.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <tovan/hints/context_file_names.hpp>
#include <tovan/hints/ignore_matcher.hpp>
#include <tovan/hints/import_files.hpp>
#include <tovan/hints/load_hints.hpp>

namespace tovan::hints {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so /w/ab is not within /w/a, as a plain string prefix test would
// claim. A path counts as within itself.
bool is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) {
      return false;
    }
  }
  return true;
}

}  // namespace

SubdirectoryHints::SubdirectoryHints() : file_names_(context_file_names()) {}

SubdirectoryHints::SubdirectoryHints(std::vector<std::string> file_names) : file_names_(std::move(file_names)) {}

void SubdirectoryHints::add_pending(std::filesystem::path folder) { pending_.push_back(std::move(folder)); }

std::vector<SubdirectoryHint> SubdirectoryHints::load(const std::filesystem::path& working_dir) {
  // The queue is emptied before anything can fail, so a folder that cannot be resolved is not
  // retried unless it is added again.
  std::vector<fs::path> pending = std::exchange(pending_, {});
  std::vector<SubdirectoryHint> out;
  if (pending.empty()) {
    return out;
  }
  std::error_code ec;
  fs::path root = fs::canonical(working_dir, ec);
  if (ec) {
    return out;
  }
  for (const auto& folder : pending) {
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) {
      continue;
    }
    // Both sides are canonical, so links and ".." cannot disguise a folder's place, and two
    // spellings of one folder share one entry in loaded_.
    if (canonical == root || !is_within(canonical, root) || loaded_.contains(canonical)) {
      continue;
    }
    if (fs::is_directory(canonical, ec) && canonical.is_absolute()) {
      fs::path boundary = find_git_root(root).value_or(root);
      std::vector<fs::path> folders;
      // For root /w and folder /w/a/b this gathers /w/a/b and /w/a, without /w itself; the
      // reversal then puts the outer folder's hints first.
      for (fs::path f = canonical; f != root && is_within(f, root); f = f.parent_path()) {
        folders.push_back(f);
      }
      std::reverse(folders.begin(), folders.end());
      std::vector<std::string> texts;
      for (const auto& f : folders) {
        for (const auto& name : file_names_) {
          fs::path file = f / name;
          auto status = fs::status(file, ec);
          if (ec || !fs::exists(status) || fs::is_directory(status)) {
            continue;
          }
          import_files::InProgress in_progress;
          std::string text = import_files::read_hint_file(file, boundary, in_progress, IgnoreMatcher(root));
          if (!text.empty()) {
            texts.push_back(std::move(text));
          }
        }
      }
      if (!texts.empty()) {
        std::string shown = canonical.string();
        out.push_back({"subdir_hints:" + shown,
                       fmt::format("### Subdirectory Hints ({})\n{}", shown, fmt::join(texts, "\n"))});
      }
    }
    // Reached also when no hint file was found, so hint files created there later are not picked
    // up by this object.
    loaded_.insert(canonical);
  }
  return out;
}

std::optional<std::filesystem::path> argument_directory(const std::filesystem::path& path,
                                                        const std::filesystem::path& working_dir) {
  fs::path full = path.is_absolute() ? path : working_dir / path;
  // "a/b/" names the folder b: its parent is a.
  while (full.has_relative_path() && full.filename().empty()) {
    full = full.parent_path();
  }
  if (!full.has_relative_path()) {
    return std::nullopt;
  }
  return full.parent_path();
}

}  // namespace tovan::hints
