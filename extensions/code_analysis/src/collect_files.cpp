/*
 * Lists files by walking a folder tree under a growing and shrinking stack of ignore rules. Rules
 * from outside the root are loaded first, outermost folder first; the recursive walk then adds
 * each folder's own rules on entry and removes them on leaving. Two spellings of every folder
 * travel together: the caller's, which ends up in the results, and an absolute one, which the
 * rules are matched against.
 */
#include "tovan/code_analysis/collect_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <tovan/hints/ignore_matcher.hpp>

namespace tovan::code_analysis {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself, so a symbolic link counts even if its target is gone.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<fs::path> repository_root(const fs::path& from) {
  for (fs::path at = from;; at = at.parent_path()) {
    if (exists_no_follow(at / ".git")) return at;
    // The file system's top is its own parent, which is what ends the climb.
    if (at == at.parent_path() || at.empty()) return std::nullopt;
  }
}

fs::path global_ignore_file() {
  // A relative XDG_CONFIG_HOME is disregarded in favour of HOME; with neither usable the path is
  // empty and the caller skips the file.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "git" / "ignore";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "git" / "ignore";
  return {};
}

struct Walk {
  std::uint32_t max_depth = 0;
  bool in_repository = false;
  std::vector<std::shared_ptr<const hints::IgnoreMatcher>> rules;
  std::vector<fs::path> files;
};

// The rules a folder's own ignore files add, or none.
std::shared_ptr<const hints::IgnoreMatcher> folder_rules(const fs::path& folder, bool in_repository) {
  auto m = std::make_shared<hints::IgnoreMatcher>(folder);
  // A .gitignore counts only inside a repository, whereas .ignore applies everywhere.
  if (in_repository) (void)m->add_file(folder / ".gitignore");
  (void)m->add_file(folder / ".ignore");
  if (m->empty()) return nullptr;
  return m;
}

bool ignored(const Walk& walk, const fs::path& path, bool is_dir) {
  return std::any_of(walk.rules.begin(), walk.rules.end(),
                     [&](const auto& m) { return m->is_ignored(path, is_dir); });
}

// `folder` is the path as the caller wrote it; `absolute` is the same folder for the rules.
void walk_folder(Walk& walk, const fs::path& folder, const fs::path& absolute, std::uint32_t depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // Directory iteration has no defined order, so sorting is what makes the result repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  // Remembers the stack height, so that the resize at the end drops this folder's rules before its
  // siblings are visited.
  const std::size_t pushed = walk.rules.size();
  if (auto own = folder_rules(absolute, walk.in_repository)) walk.rules.push_back(std::move(own));
  // With max_depth 1 the root's entries are at depth 1, and 1 < 1 is false, so no subfolder is
  // entered; max_depth 2 goes one folder down.
  const std::uint32_t entry_depth = depth + 1;
  for (const auto& entry : entries) {
    const fs::path& path = entry.path();
    const fs::path name = path.filename();
    if (name.native().starts_with('.')) continue;
    // The link's own status is read, so a link to a folder is neither file nor directory here and
    // cannot lead the walk into a cycle.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) continue;
    const bool is_dir = fs::is_directory(status);
    if (ignored(walk, absolute / name, is_dir)) continue;
    if (fs::is_regular_file(status)) {
      walk.files.push_back(path);
    } else if (is_dir && (walk.max_depth == 0 || entry_depth < walk.max_depth)) {
      walk_folder(walk, path, absolute / name, entry_depth);
    }
  }
  walk.rules.resize(pushed);
}

}  // namespace

std::vector<fs::path> collect_files(const fs::path& root, std::uint32_t max_depth) {
  Walk walk;
  walk.max_depth = max_depth;
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec).lexically_normal();
  // "/a/b/" keeps its trailing separator when normalised and has no filename; cutting it to "/a/b"
  // makes the first parent_path below really go up a level.
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  const auto repo = repository_root(absolute);
  walk.in_repository = repo.has_value();
  // Rules from above the root: the user's global ignore file, the repository's exclude
  // file, and the ignore files of the folders between the repository (or the file
  // system's top) and the root.
  const fs::path top = repo ? *repo : absolute.root_path();
  if (repo) {
    auto global = std::make_shared<hints::IgnoreMatcher>(*repo);
    if (auto file = global_ignore_file(); !file.empty()) (void)global->add_file(file);
    (void)global->add_file(*repo / ".git" / "info" / "exclude");
    if (!global->empty()) walk.rules.push_back(std::move(global));
  }
  std::vector<fs::path> above;
  // A root that is already the top has nothing above it, and starting at its parent would climb
  // past the repository.
  if (absolute != top) {
    for (fs::path at = absolute.parent_path();; at = at.parent_path()) {
      above.push_back(at);
      if (at == top || at == at.parent_path()) break;
    }
  }
  // The climb gathered the nearest folder first; reversing puts the outermost rules first.
  std::reverse(above.begin(), above.end());
  for (const auto& folder : above) {
    if (auto rules = folder_rules(folder, walk.in_repository)) walk.rules.push_back(std::move(rules));
  }
  walk_folder(walk, root, absolute, 0);
  // A member of a local is not moved implicitly on return, so without std::move the list would be
  // copied.
  return std::move(walk.files);
}

}  // namespace tovan::code_analysis
