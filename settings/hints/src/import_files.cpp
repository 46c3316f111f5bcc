/*
 * Expands a hint file by replacing "@" references with the text of the files they name.
 * read_hint_file resolves and reads the file, then starts expand_file_references with a new
 * budget; that function calls itself for every file it pulls in. A reference has to pass the name
 * checks, resolve, the ignore patterns and the budget before it is read, and one that fails stays
 * in the text as written. The budget and the list of open references are shared by all levels of
 * nesting.
 */
#include "tovan/hints/import_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/hints/file_references.hpp>
#include <tovan/hints/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::hints::import_files {
namespace {

namespace fs = std::filesystem;

// The bytes of the two marker lines without the name: 17 + 5 around the first name and 12 + 4
// around the second, line breaks included. It must change together with the format string in
// expand_file_references.
constexpr std::uint64_t kSectionOverhead = 38;
constexpr std::size_t kGitFileLimit = 4096;

// Compares component by component without asking the file system, so both paths have to be
// canonical. A path counts as within itself.
bool is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) {
      continue;
    }
    if (p == path.end() || *p != *b) {
      return false;
    }
  }
  return true;
}

// Case is ignored because ".GIT" opens the same folder on a file system that does not tell case
// apart.
bool is_git_name(const fs::path& component) { return base::ascii_lower(component.string()) == ".git"; }

// Both errors mean that nothing is there: a name is missing, or a file stands where a folder is
// needed.
bool not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Reads a regular file as UTF-8 text, at most `limit` bytes. The file is opened without
// following a final link and without blocking, so a link swapped in after the checks, a
// pipe or a device is refused instead of read.
std::expected<std::string, std::string> read_text(const fs::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  struct stat st {};
  // The open descriptor is checked and not the path, so the file tested is the very file that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  std::string text;
  char buffer[65536];
  while (text.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - text.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal can interrupt the read before any byte arrives; the read is simply tried again.
      if (errno == EINTR) {
        continue;
      }
      // The message is built before the close, which may overwrite errno.
      std::string message = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      return std::unexpected(std::move(message));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A limit that cuts the file can split a character and make good text look invalid. That is why
// expand_file_references calls read_text itself and looks at the length first.
std::expected<std::string, std::string> read_utf8(const fs::path& path, std::size_t limit) {
  auto text = read_text(path, limit);
  if (text && !base::is_valid_utf8(*text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

// The first line of a small git file, trimmed; none for a missing, large, unreadable or
// non-UTF-8 file.
std::optional<std::string> git_file_line(const fs::path& path) {
  // One byte more than the limit is asked for: 4096 bytes pass, while 4097 show that the file is
  // too large.
  auto text = read_text(path, kGitFileLimit + 1);
  if (!text || text->size() > kGitFileLimit || !base::is_valid_utf8(*text)) {
    return std::nullopt;
  }
  std::string_view view(*text);
  view = view.substr(0, view.find('\n'));
  return std::string(view);
}

std::optional<fs::path> existing_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return std::nullopt;
  }
  auto canonical = fs::canonical(path, ec);
  if (ec) {
    return std::nullopt;
  }
  // Canonical, because validate_import_path compares these folders with canonical paths.
  return canonical;
}

std::optional<fs::path> named_folder(std::string_view line, const fs::path& relative_to) {
  std::string_view trimmed = base::trim_whitespace(line);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  fs::path named(trimmed);
  return existing_folder(named.is_absolute() ? named : relative_to / named);
}

// Knows a git folder by its contents, so one under another name, such as a bare repository, is
// found too. It needs a "HEAD" that is not a folder, plus either "objects" and "refs" or the
// "commondir" file of a linked worktree.
bool is_git_metadata_folder(const fs::path& folder) {
  std::error_code ec;
  auto head = fs::symlink_status(folder / "HEAD", ec);
  if (ec || !fs::exists(head) || fs::is_directory(head)) {
    return false;
  }
  bool layout = fs::is_directory(folder / "objects", ec) && fs::is_directory(folder / "refs", ec);
  auto common = fs::symlink_status(folder / "commondir", ec);
  bool linked = !ec && fs::exists(common) && !fs::is_directory(common);
  return layout || linked;
}

// Missing is kept apart from Unsafe because a reference to a file that does not exist is passed
// over without a warning.
enum class Resolve { Resolved, Missing, Unsafe };

struct Resolution {
  Resolve kind = Resolve::Unsafe;
  fs::path path;       // the canonical path when resolved
  std::string error;   // why it is unsafe
};

// The parent folder and then the path itself, each made canonical and validated.
Resolution resolve(const fs::path& path, const ImportContext& context) {
  std::error_code ec;
  fs::path parent = path.has_parent_path() ? path.parent_path() : path;
  auto canonical_parent = fs::canonical(parent, ec);
  if (ec) {
    return {not_found(ec) ? Resolve::Missing : Resolve::Unsafe, {}, ec.message()};
  }
  // The parent is checked before the file is looked up, so a name in a folder outside the boundary
  // is Unsafe whether or not the file exists.
  if (auto valid = validate_import_path(canonical_parent, context, parent); !valid) {
    return {Resolve::Unsafe, {}, valid.error()};
  }
  auto canonical = fs::canonical(path, ec);
  if (ec) {
    return {not_found(ec) ? Resolve::Missing : Resolve::Unsafe, {}, ec.message()};
  }
  // The file can itself be a link that leads out of its valid parent, so its own target is checked
  // as well.
  auto valid = validate_import_path(canonical, context, path);
  if (!valid) {
    return {Resolve::Unsafe, {}, valid.error()};
  }
  return {Resolve::Resolved, std::move(*valid), {}};
}

}  // namespace

ImportContext make_import_context(const std::filesystem::path& canonical_boundary) {
  ImportContext context{canonical_boundary, {}};
  std::error_code ec;
  fs::path dot_git = canonical_boundary / ".git";
  auto status = fs::symlink_status(dot_git, ec);
  if (ec || !fs::exists(status)) {
    return context;
  }
  std::optional<fs::path> git_folder;
  if (fs::is_directory(status)) {
    git_folder = existing_folder(dot_git);
  } else if (auto line = git_file_line(dot_git); line && line->starts_with("gitdir:")) {
    // Skips the 7 characters of "gitdir:"; named_folder trims the space after it and takes a
    // relative path from the boundary.
    git_folder = named_folder(std::string_view(*line).substr(7), canonical_boundary);
  }
  if (!git_folder) {
    return context;
  }
  context.git_folders.push_back(*git_folder);
  // In a linked worktree the first folder may be "/m/.git/worktrees/x" with a "commondir" of
  // "../..", which adds "/m/.git", where the shared data lies.
  if (auto line = git_file_line(*git_folder / "commondir")) {
    if (auto common = named_folder(*line, *git_folder); common && *common != *git_folder) {
      context.git_folders.push_back(*common);
    }
  }
  return context;
}

std::expected<std::filesystem::path, std::string> validate_import_path(const std::filesystem::path& canonical,
                                                                       const ImportContext& context,
                                                                       const std::filesystem::path& shown) {
  if (!is_within(canonical, context.boundary)) {
    return std::unexpected(fmt::format("Include: '{}' is outside the import boundary '{}'", shown.string(),
                                       context.boundary.string()));
  }
  auto metadata = [&] { return std::unexpected(fmt::format("Git metadata path not allowed: '{}'", shown.string())); };
  // Only names below the boundary are tested; what the folders above it are called does not matter
  // here.
  fs::path below = canonical.lexically_relative(context.boundary);
  for (const auto& component : below) {
    if (is_git_name(component)) {
      return metadata();
    }
  }
  for (const auto& git : context.git_folders) {
    if (is_within(canonical, git)) {
      return metadata();
    }
  }
  // Climbs from the path up to and including the boundary, so a git folder at any level between
  // them is found. The test for a relative part ends the climb at "/", which is its own parent.
  for (fs::path folder = canonical;; folder = folder.parent_path()) {
    if (!is_within(folder, context.boundary)) {
      break;
    }
    if (is_git_metadata_folder(folder)) {
      return metadata();
    }
    if (folder == context.boundary || !folder.has_relative_path()) {
      break;
    }
  }
  return canonical;
}

std::string read_hint_file(const std::filesystem::path& path, const std::filesystem::path& boundary,
                           InProgress& in_progress, const IgnoreMatcher& ignore) {
  std::error_code ec;
  auto canonical_boundary = fs::canonical(boundary, ec);
  if (ec) {
    log::warn(kLogTarget,
              fmt::format("Skipping unsafe hint file {}: Import boundary directory not found", debug_quoted(path.string())));
    return {};
  }
  ImportContext context = make_import_context(canonical_boundary);
  Resolution resolved = resolve(path, context);
  if (resolved.kind != Resolve::Resolved) {
    log::warn(kLogTarget, fmt::format("Skipping unsafe hint file {}: {}", debug_quoted(path.string()), resolved.error));
    return {};
  }
  // Read without a limit: the hint file itself is not charged to the budget, which covers only
  // what its references pull in.
  auto text = read_utf8(resolved.path, static_cast<std::size_t>(-1));
  if (!text) {
    log::warn(kLogTarget, fmt::format("Could not read file {}: {}", debug_quoted(path.string()), text.error()));
    return {};
  }
  ImportBudget budget;
  // The path goes in as the caller gave it, so the references of a hint file that is a link start
  // from the link's folder, not from its target's.
  return expand_file_references(*text, path, context, ignore, 0, in_progress, budget);
}

std::string expand_file_references(std::string_view content, const std::filesystem::path& file_path,
                                   const ImportContext& context, const IgnoreMatcher& ignore, int depth,
                                   InProgress& in_progress, ImportBudget& budget) {
  fs::path base = file_path.has_parent_path() ? file_path.parent_path() : file_path;
  // Holds for imported files too: a larger one is still inserted, but with its own references left
  // as text.
  if (content.size() > kMaxParsedBytes) {
    log::warn(kLogTarget, fmt::format("Content too large for file reference parsing: {} bytes (limit: {} bytes)",
                                      content.size(), kMaxParsedBytes));
    return std::string(content);
  }
  std::string out;
  // Everything before this offset is already in `out`. Each reference first moves it to the "@",
  // so a `continue` leaves the reference to be copied with the next piece; only a finished import
  // moves it past the reference.
  std::size_t copied = 0;
  for (const FileReference& ref : find_file_references(content)) {
    out.append(content.substr(copied, ref.begin - copied));
    copied = ref.begin;
    // The hint file has depth 0, so files are pulled in at depths 0, 1 and 2; the references
    // inside the third nested file stay as text.
    if (depth >= kMaxDepth) {
      continue;
    }
    // Once set, the flag stops the imports of every level, the callers' remaining references
    // included.
    if (budget.exhausted || budget.remaining_imports == 0) {
      budget.exhausted = true;
      continue;
    }
    // Taken before the checks, so refused and missing references count as well and the file system
    // work stays bounded.
    --budget.remaining_imports;
    fs::path reference(ref.text);
    bool busy = false;
    // Compares the references as written and not their targets; a cycle that spells a file in
    // different ways is ended by kMaxDepth.
    for (const auto& p : in_progress) {
      if (p == reference) {
        busy = true;
      }
    }
    if (busy) {
      continue;
    }
    // An absolute reference would replace `base` in the join below instead of extending it.
    bool unsafe = reference.is_absolute();
    for (const auto& component : reference) {
      unsafe = unsafe || is_git_name(component);
    }
    if (unsafe) {
      log::warn(kLogTarget, fmt::format("Skipping unsafe file reference: {}", debug_quoted(ref.text)));
      continue;
    }
    fs::path joined = base / reference;
    Resolution resolved = resolve(joined, context);
    if (resolved.kind == Resolve::Unsafe) {
      log::warn(kLogTarget, fmt::format("Skipping unsafe file reference: {}", debug_quoted(ref.text)));
      continue;
    }
    // A missing file has no canonical path, so the joined one is matched; the result only decides
    // whether a debug line is logged, as the reference stays either way.
    const fs::path& target = resolved.kind == Resolve::Resolved ? resolved.path : joined;
    if (ignore.is_ignored(target, false)) {
      log::debug(kLogTarget, fmt::format("Skipping ignored file reference: {}", debug_quoted(target.string())));
      continue;
    }
    if (resolved.kind == Resolve::Missing) {
      continue;
    }
    std::error_code ec;
    auto status = fs::status(target, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) {
      continue;
    }
    // The name stands in both markers: "a.md" costs 38 + 2 * 4 = 46 bytes before any content.
    std::uint64_t overhead = kSectionOverhead + 2 * ref.text.size();
    auto size = fs::file_size(target, ec);
    if (ec) {
      size = 0;  // not a regular file: the read below refuses it
    }
    // Tested in two steps so that the unsigned subtraction cannot wrap and no sum can overflow.
    // One file that does not fit ends all further imports, even of smaller files.
    if (budget.remaining_bytes < overhead || budget.remaining_bytes - overhead < size) {
      budget.exhausted = true;
      continue;
    }
    std::uint64_t room = budget.remaining_bytes - overhead;
    auto text = read_text(target, static_cast<std::size_t>(room + 1));
    // A file that grew past the room is cut off, perhaps inside a character: that is a
    // full budget, not bad text.
    if (text && text->size() > room) {
      budget.exhausted = true;
      continue;
    }
    if (text && !base::is_valid_utf8(*text)) {
      text = std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    if (!text) {
      log::warn(kLogTarget, fmt::format("Could not read file {}: {}", debug_quoted(target.string()), text.error()));
      continue;
    }
    // Charges the bytes really read, and does so before the nested call, which must see the
    // reduced budget. A 10-byte "a.md" as first import costs 56 and leaves 1048520.
    budget.remaining_bytes -= overhead + text->size();
    if (budget.remaining_bytes == 0) {
      budget.exhausted = true;
    }
    // Listed only while its own text is expanded, so the same file may be imported again later by
    // a sibling reference.
    in_progress.push_back(reference);
    // Passing the target makes nested references start from the imported file's folder.
    std::string expanded =
        expand_file_references(*text, target, context, ignore, depth + 1, in_progress, budget);
    in_progress.pop_back();
    out += fmt::format("--- Content from {0} ---\n{1}\n--- End of {0} ---", ref.text, expanded);
    copied = ref.end;
  }
  // Adds the text after the last import, or the whole content when nothing was imported.
  out.append(content.substr(copied));
  return out;
}

}  // namespace tovan::hints::import_files
