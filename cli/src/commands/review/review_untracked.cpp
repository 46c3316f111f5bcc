// Untracked files rendered as new-file diffs, read beneath a held repository root so that
// no link leads the review outside the repository.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "review_parts.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::review {

namespace {

namespace fs = std::filesystem;

// Must be called straight after the failing system call, before another call can change errno.
Error errno_error() { return Error(std::strerror(errno)); }

// Asks the open descriptor rather than a path, so the answer is about the very folder that later
// opens go through.
bool plain_folder(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file, or nothing past the prompt limit: its text goes into prompts, and a
// prompt is refused above that limit anyway.
Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    // Tested before every read, including the one that reports the end, so a returned text is
    // never over the limit, while one of exactly that size passes. It also bounds a file that
    // grows during reading.
    if (out.size() > commands::run::kMaxPromptBytes) return fail("the file is larger than a prompt may be");
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The file's text and mode, or nothing when the path is to be left out.
std::optional<std::pair<std::string, std::string>> read_untracked(int root_handle, const std::string& path) {
  auto names = untracked_components(path);
  if (!names) return std::nullopt;
  // Duplicates the caller's handle because folder closes what it owns, both when it is replaced in
  // the loop and on return. The root handle stays open for the next path.
  os::UniqueFd folder(fcntl(root_handle, F_DUPFD_CLOEXEC, 0));
  if (!folder) return std::nullopt;
  // Walks all names but the last, opening each folder beneath the one before. For "a/b/c.txt" it
  // opens "a" and then "b", leaving "c.txt" to be examined separately.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    auto next = open_beneath(folder.get(), (*names)[i], true);
    if (!next || !plain_folder(next->get())) return std::nullopt;
    folder = std::move(*next);
  }
  const std::string& last = names->back();
  struct stat st{};
  // Looks at the entry itself without following it, so a link is recorded as its target text and
  // what it points to is never opened.
  if (fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const auto n = readlinkat(folder.get(), last.c_str(), target.data(), target.size());
    // readlinkat cuts a long target without saying so. A completely filled buffer may therefore be
    // a cut one, and the link is left out.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    if (!base::is_valid_utf8(target)) return std::nullopt;
    return std::pair{std::move(target), std::string("120000")};
  }
  // Only regular files are read: a FIFO or a device would block or never end.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto file = open_beneath(folder.get(), last, false);
  if (!file) return std::nullopt;
  struct stat opened{};
  // The entry may have been replaced between fstatat and the open, so the type is checked again on
  // the descriptor that will be read.
  if (fstat(file->get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  // Turns away a file already known to be too large before reading any of it; read_all still
  // enforces the limit on what actually arrives.
  if (static_cast<std::uintmax_t>(opened.st_size) > commands::run::kMaxPromptBytes) return std::nullopt;
  auto text = read_all(file->get());
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::pair{std::move(*text), std::string("100644")};
}

}  // namespace

Result<std::vector<std::string>> untracked_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
    return fail("untracked path must be relative to the repository");
  }
  while (start <= path.size()) {
    const auto end = path.find_first_of("/\\", start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name == "..") return fail("untracked path must be relative to the repository");
    // Empty names and "." add nothing and are dropped, so "a//./b" gives "a" and "b".
    if (!name.empty() && name != ".") out.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.empty()) return fail("untracked path must name a file");
  return out;
}

// The name must be a single component: O_NOFOLLOW refuses a link only in the last position, so
// links earlier in a longer path would be followed. Callers get such names from
// untracked_components.
Result<os::UniqueFd> open_beneath(int parent, const std::string& name, bool as_folder) {
  // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO with no writer.
  const int flags = O_CLOEXEC | O_NOFOLLOW | (as_folder ? O_DIRECTORY | O_RDONLY : O_RDONLY | O_NONBLOCK);
  const int fd = openat(parent, name.c_str(), flags);
  if (fd < 0) return std::unexpected(errno_error());
  return os::UniqueFd(fd);
}

Result<PinnedRoot> pin_repo_root(const std::string& root_text) {
  const fs::path root(root_text);
  if (!root.is_absolute()) return fail("repository root must be an absolute normalized path");
  // Refuses ".." before any folder is opened, and also "/" itself, which has no names to walk.
  TOVAN_TRY(auto names, untracked_components(root.relative_path().string()));
  PinnedRoot pinned;
  pinned.root = root;
  os::UniqueFd current(open("/", O_CLOEXEC | O_DIRECTORY | O_RDONLY | O_NOFOLLOW));
  if (!current || !plain_folder(current.get())) return fail("repository root is not a regular directory");
  fs::path built = "/";
  for (const auto& name : names) {
    auto next = open_beneath(current.get(), name, true);
    if (!next) {
      // A link in the path can surface as either of these two errors, depending on the flags, so
      // both give the same message. Others, such as a missing folder, keep their own text.
      if (errno == ELOOP || errno == ENOTDIR) return fail("repository root ancestor is not a regular directory");
      return std::unexpected(std::move(next.error()));
    }
    if (!plain_folder(next->get())) return fail("repository root ancestor is not a regular directory");
    // The folder just left is kept open instead of closed, and its child becomes current. After
    // the last name, current is the root itself and moves into handle.
    pinned.ancestors.push_back(std::move(current));
    current = std::move(*next);
    built /= name;
  }
  // "." or ".." components, or a doubled separator, leave a root that is not normalized.
  if (built != root.lexically_normal() || root.lexically_normal().string() != root_text) {
    return fail("repository root must be an absolute normalized path");
  }
  pinned.handle = std::move(current);
  return pinned;
}

std::string render_untracked_diffs(int root_handle, const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    auto read = read_untracked(root_handle, path);
    if (!read) continue;
    const auto& [content, mode] = *read;
    out += "diff --git a/" + path + " b/" + path + "\n";
    out += "new file mode " + mode + "\n";
    out += "--- /dev/null\n";
    out += "+++ b/" + path + "\n";
    // An empty file gets headers but no hunk. This also protects the content.back() calls below,
    // which need at least one character.
    if (content.empty()) continue;
    std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    // A last line without a newline still counts: "a\nb" has one newline but two lines, giving "@@
    // -0,0 +1,2 @@".
    if (content.back() != '\n') ++lines;
    out += fmt::format("@@ -0,0 +1,{} @@\n", lines);
    std::size_t start = 0;
    while (start < content.size()) {
      const auto end = content.find('\n', start);
      out += '+';
      out.append(content, start, (end == std::string::npos ? content.size() : end) - start);
      out += '\n';
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The loop ends every line with a newline, so this marker is what tells the reader that the
    // file had none at its end.
    if (content.back() != '\n') out += "\\ No newline at end of file\n";
  }
  return out;
}

}  // namespace tovan::cli::commands::review
