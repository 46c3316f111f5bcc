// Which checks a review runs: the per-user folders, the scan root and every folder on the
// way to a changed file, each check name kept once at its highest rank.
#include "tovan/review_checks/review_check_discovery.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::review_checks {

namespace {

namespace fs = std::filesystem;

// Carries the system's message alone; callers add the path as context.
Error os_error(const std::error_code& ec) { return Error(ec.message()); }

// Component-wise, so /a/bc is not under /a/b.
bool lies_under(const fs::path& path, const fs::path& root) {
  // A path equal to the root counts as under it. Names are compared as written, so `..` is just
  // another component here and links are not followed.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// `src` gives 1 and `src/net` gives 2. The folder must not be empty, since that would also count
// as 1.
std::size_t parts_of(const std::string& folder) {
  return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

// Every folder prefix of the changed files' parents, ordered by bytes.
std::set<std::string> change_folders(const std::vector<std::string>& changed) {
  // `src\net\a.cpp` adds `src` and `src/net`; the set keeps a folder shared by many changed files
  // once.
  std::set<std::string> out;
  for (std::string file : changed) {
    std::replace(file.begin(), file.end(), '\\', '/');
    const std::string parent = fs::path(file).parent_path().generic_string();
    std::string prefix;
    std::size_t at = 0;
    while (at <= parent.size()) {
      std::size_t end = parent.find('/', at);
      if (end == std::string::npos) end = parent.size();
      const std::string piece = parent.substr(at, end - at);
      // Skipping empty pieces and `.` makes `./src//net` give the same folders as `src/net`.
      if (!piece.empty() && piece != ".") {
        prefix += prefix.empty() ? piece : "/" + piece;
        out.insert(prefix);
      }
      at = end + 1;
    }
  }
  return out;
}

// Rank 0 is a per-user check, 1 the scan root, and a changed folder has its depth plus 2.
struct Kept {
  std::size_t rank;
  ReviewCheck check;
};

// Equal ranks keep the first offered.
void offer(std::map<std::string, Kept>& kept, std::size_t rank, ReviewCheck check) {
  auto found = kept.find(check.name);
  if (found == kept.end()) {
    // The name is copied before the check is moved, or the key could end up empty.
    std::string name = check.name;
    kept.emplace(std::move(name), Kept{rank, std::move(check)});
  } else if (rank > found->second.rank) {
    found->second = Kept{rank, std::move(check)};
  }
}

}  // namespace

// The order matters: both folders have the same rank, so on a shared name the first one wins.
std::vector<fs::path> user_check_dirs() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return {};
  const fs::path base = fs::path(home) / ".config";
  return {base / "tovan" / "checks", base / "agents" / "checks"};
}

// A folder that is missing or is not a real directory gives an empty list, while a failed
// inspection is an error. `lenient` covers single check files; trouble with the folder itself is
// still returned.
Result<std::vector<ReviewCheck>> load_checks_dir(const fs::path& scan_root, const fs::path& checks_dir,
                                                 const std::string& scope, bool lenient) {
  if (!lies_under(checks_dir, scan_root)) {
    return fail(fmt::format("checks dir {} is outside scan root", checks_dir.string()));
  }
  // No folder on the way may be a link: a repository must not point its checks elsewhere.
  fs::path so_far = scan_root;
  // When both paths are equal the relative path is `.`, so this loop inspects nothing and the
  // block after it is what tests the folder.
  for (const auto& component : checks_dir.lexically_relative(scan_root)) {
    if (component.empty() || component == ".") continue;
    // A changed path such as `../x/a.cpp` yields the folder `..`, which passes the test by
    // components above and ends here without checks.
    if (component == ".." || component.has_root_path()) return std::vector<ReviewCheck>{};
    so_far /= component;
    std::error_code ec;
    // The status is taken without following links, so a link to a directory is not of type
    // directory and ends the search below.
    const auto st = fs::symlink_status(so_far, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      // A missing component can show as a file type or as an error code, and both mean that there
      // are no checks.
      if (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) {
        return std::vector<ReviewCheck>{};
      }
      return std::unexpected(os_error(ec).context(fmt::format("inspect checks dir component {}", so_far.string())));
    }
    if (st.type() != fs::file_type::directory) return std::vector<ReviewCheck>{};
  }
  {
    std::error_code ec;
    const auto st = fs::symlink_status(checks_dir, ec);
    if (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory) {
      return std::vector<ReviewCheck>{};
    }
    if (ec) return std::unexpected(os_error(ec).context(fmt::format("inspect checks dir {}", checks_dir.string())));
    if (st.type() != fs::file_type::directory) return std::vector<ReviewCheck>{};
  }

  std::error_code ec;
  fs::directory_iterator it(checks_dir, ec);
  if (ec) return std::unexpected(os_error(ec).context(fmt::format("read checks dir {}", checks_dir.string())));
  std::vector<ReviewCheck> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error(ec));
    const auto& entry = *it;
    std::error_code type_ec;
    // Links are not followed here either, so a linked check file is passed over.
    const auto st = entry.symlink_status(type_ec);
    if (type_ec) return std::unexpected(os_error(type_ec));
    const fs::path& file = entry.path();
    if (st.type() != fs::file_type::regular) continue;
    // Both comparisons are case-sensitive, and subfolders are not entered.
    if (file.extension() != ".md" || file.filename() == "README.md") continue;
    auto check = parse_check_file(file);
    // A failure in either step ends up in the same branch below.
    if (check) check = finish_check(std::move(*check), scope, lenient);
    if (!check) {
      if (!lenient) return std::unexpected(std::move(check.error()));
      const std::string line = fmt::format("tovan review: skipping {}: {}\n", file.string(), check.error().message());
      std::fwrite(line.data(), 1, line.size(), stderr);
      continue;
    }
    out.push_back(std::move(*check));
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own test runs, so the error is picked up here.
  if (ec) return std::unexpected(os_error(ec));
  sort_checks(out);
  return out;
}

// Unlike the checks folders, a rule file may be a link, as long as its target lies under
// `canonical_root`, which must already be resolved for the comparison to hold.
Result<std::optional<std::string>> read_review_md(const fs::path& path, const fs::path& canonical_root) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !lies_under(canonical, canonical_root)) return std::optional<std::string>();
  const auto st = fs::status(canonical, ec);
  if (ec || st.type() != fs::file_type::regular) return std::optional<std::string>();
  const std::string context = fmt::format("read REVIEW.md {}", path.string());
  std::ifstream in(canonical, std::ios::binary);
  if (!in) return std::unexpected(Error("cannot open the file").context(context));
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit on `text`, not on `in`, so it is returned as an empty text and
  // not as an error.
  if (in.bad()) return std::unexpected(Error("cannot read the file").context(context));
  std::string bytes = std::move(text).str();
  if (!base::is_valid_utf8(bytes)) {
    return std::unexpected(Error("stream did not contain valid UTF-8").context(context));
  }
  return std::optional<std::string>(std::move(bytes));
}

// The folder is part of the name, as in `repo-rules:src/net`, so rules from different folders do
// not displace one another and all of them apply. Severity, model, tools and turn limit stay
// unset.
ReviewCheck derive_review_md_check(const std::string& folder, const fs::path& path, std::string_view text) {
  const std::string scope = folder.empty() ? std::string("the entire repository") : fmt::format("files under `{}/`", folder);
  ReviewCheck check;
  check.name = folder.empty() ? std::string("repo-rules") : "repo-rules:" + folder;
  check.instructions = fmt::format(
                           "You are enforcing the project's `REVIEW.md` rules for {}.\n\nThese rules were authored in "
                           "`{}`. Apply them strictly to the diff.\n\n---\n\n",
                           scope, path.string()) +
                       std::string(base::trim_whitespace(text));
  check.description = fmt::format("Auto-derived from {}", path.string());
  check.path = path;
  check.scope = folder;
  return check;
}

// Checks with equal names keep their order.
void sort_checks(std::vector<ReviewCheck>& checks) {
  std::stable_sort(checks.begin(), checks.end(),
                   [](const ReviewCheck& a, const ReviewCheck& b) { return a.name < b.name; });
}

// Sources are offered by rank: for a change in `src/net`, user checks have 0, the root 1, `src` 3
// and `src/net` 4. Since equal ranks keep the first, check files are offered before rule files and
// win over a derived check of the same name.
Result<std::vector<ReviewCheck>> discover_checks(const fs::path& root, const std::vector<std::string>& changed) {
  const auto user_dirs = user_check_dirs();
  const auto folders = change_folders(changed);
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(os_error(ec).context(fmt::format("canonicalize repo root {}", root.string())));

  std::map<std::string, Kept> kept;
  for (const auto& dir : user_dirs) {
    std::error_code dir_ec;
    const fs::path canonical = fs::canonical(dir, dir_ec);
    // A user folder that does not exist is normal and is skipped.
    if (dir_ec) continue;
    // The resolved folder serves as its own scan root, so users may link these folders. Loading is
    // lenient, so one bad personal file does not stop a review.
    TOVAN_TRY(auto loaded, load_checks_dir(canonical, canonical, "", true));
    for (auto& check : loaded) {
      // Puts back the folder as the user knows it in place of the resolved one.
      check.path = dir / check.path.filename();
      offer(kept, 0, std::move(check));
    }
  }
  const auto load_into = [&](const fs::path& dir, const std::string& scope, std::size_t rank) -> Result<void> {
    // Repository checks load strictly: one bad file fails the whole discovery.
    TOVAN_TRY(auto loaded, load_checks_dir(canonical_root, dir, scope, false));
    for (auto& check : loaded) offer(kept, rank, std::move(check));
    return {};
  };
  TOVAN_TRY_VOID(load_into(canonical_root / ".agents" / "checks", "", 1));
  for (const auto& d : folders) {
    TOVAN_TRY_VOID(load_into(canonical_root / d / ".agents" / "checks", d, parts_of(d) + 2));
  }
  const auto rules_into = [&](const std::string& d, std::size_t rank) -> Result<void> {
    // Built from `root` as the caller wrote it, since this path appears in the derived prompt;
    // resolving it is left to `read_review_md`.
    const fs::path path = (d.empty() ? root : root / d) / ".agents" / "REVIEW.md";
    TOVAN_TRY(auto text, read_review_md(path, canonical_root));
    if (text) offer(kept, rank, derive_review_md_check(d, path, *text));
    return {};
  };
  TOVAN_TRY_VOID(rules_into("", 1));
  for (const auto& d : folders) {
    TOVAN_TRY_VOID(rules_into(d, parts_of(d) + 2));
  }

  std::vector<ReviewCheck> out;
  out.reserve(kept.size());
  // The checks are moved out, so `kept` must not be used after this.
  for (auto& [name, entry] : kept) out.push_back(std::move(entry.check));
  sort_checks(out);
  return out;
}

}  // namespace tovan::review_checks
