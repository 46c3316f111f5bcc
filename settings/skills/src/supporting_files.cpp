/*
 * Reads and writes files below a given folder while refusing paths that lead out of it. A relative
 * path is first checked as text, then walked from the root one folder at a time, with each step
 * opened relative to the handle of the one before and links refused. The last component is opened
 * separately, for reading or for writing, and is checked to be a regular file. Reads are capped in
 * size and must be valid UTF-8.
 */
#include "tovan/skills/supporting_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::skills::supporting_files {

namespace {

using Text = std::expected<std::string, std::string>;

// walk compares error texts with this one to tell its cause apart, so the refusal in
// validate_relative_path must use the same constant.
constexpr std::string_view kOutside = "supporting file path must stay within the skill directory";
constexpr std::string_view kNotAbsolute = "skill path must be an absolute normalized path";

std::string os_error(int e) { return fmt::format("{} (os error {})", std::error_code(e, std::generic_category()).message(), e); }

// Owns one file descriptor and closes it on destruction. The value -1 means none, and a moved-from
// object is left in that state so that nothing is closed twice.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }

private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Keeps empty parts, which validate_relative_path needs to notice a leading separator: "/a" gives
// "" and "a". An empty path gives one empty part.
std::vector<std::string_view> split_separators(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool has_drive_prefix(std::string_view first) {
  return first.size() >= 2 && first[1] == ':' &&
         ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
}

std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  // next_code_point moves i forward itself. Code points above 0xFFFF take two UTF-16 units.
  for (std::size_t i = 0; i < s.size();) units += base::next_code_point(s, i) > 0xFFFF ? 2 : 1;
  return units;
}

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a UTF-8 sequence, so the two bytes of "é" count as one
  // character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Opens `name` below `parent` as itself (a link is never followed) and tells its kind.
std::expected<std::pair<Fd, struct stat>, std::string> open_child(int parent, const std::string& name) {
  if (utf16_units(name) > 32767) return std::unexpected(std::string("supporting file path component is too long"));
  // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so callers must check
  // the kind in the returned stat.
  Fd fd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  return std::pair{std::move(fd), st};
}

constexpr std::string_view kReadAncestor = "supporting file path ancestor is not a regular directory";

// Walks from "/" down to `base` and then to the folders of `components` but the last;
// returns the handle of the folder that holds the last one.
std::expected<Fd, std::string> walk(const std::filesystem::path& base, const std::vector<std::string>& components,
                                    std::string_view ancestor_refusal = kReadAncestor) {
  const std::string base_text = base.native();
  if (!base_text.starts_with('/')) return std::unexpected(std::string(kNotAbsolute));
  std::vector<std::string> base_parts;
  if (const std::string_view rest = std::string_view(base_text).substr(1); !rest.empty()) {
    auto parts = validate_relative_path(rest);
    if (!parts) {
      // The other error means that the rest held only dots and separators, as in "/./", and the
      // base is then the root folder itself.
      if (parts.error() == kOutside) return std::unexpected(parts.error());
    } else {
      base_parts = std::move(*parts);
    }
  }
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(os_error(errno));
  std::string rebuilt = "/";
  for (const std::string& part : base_parts) {
    TOVAN_TRY(auto child, open_child(dir.get(), part));
    if (!S_ISDIR(child.second.st_mode)) return std::unexpected(std::string("skill path ancestor is not a regular directory"));
    // Each folder is held open while the next is opened below it, so renaming a parent during the
    // walk does not lead it elsewhere.
    dir = std::move(child.first);
    rebuilt += part + "/";
  }
  if (!same_path(rebuilt, base_text)) return std::unexpected(std::string(kNotAbsolute));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    TOVAN_TRY(auto child, open_child(dir.get(), components[i]));
    if (!S_ISDIR(child.second.st_mode)) return std::unexpected(std::string(ancestor_refusal));
    dir = std::move(child.first);
  }
  return dir;
}

// Opens the last component for reading: a regular file, not a link, the same one that was inspected.
std::expected<Fd, std::string> open_file(int dir, const std::string& name) {
  TOVAN_TRY(auto inspected, open_child(dir, name));
  if (!S_ISREG(inspected.second.st_mode)) return std::unexpected(std::string("supporting file is not a regular file"));
  // An O_PATH handle cannot be read from, so the file is opened a second time. Without O_NONBLOCK,
  // a pipe put in its place could block this open.
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  // The name may point to another file by now. Device and inode number together show whether it is
  // still the inspected one, whose handle stays open until the function returns.
  if (!S_ISREG(st.st_mode) || st.st_ino != inspected.second.st_ino || st.st_dev != inspected.second.st_dev) {
    return std::unexpected(std::string("supporting file is not a regular file"));
  }
  return fd;
}

Text read_capped(int fd, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  const std::string too_large = fmt::format("supporting file exceeds the maximum encoded size of {} bytes", cap);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(too_large);
  std::string out;
  char buf[65536];
  // The size from fstat may be out of date if the file grows, so the cap is checked while reading
  // as well. A file of exactly cap bytes is accepted.
  while (out.size() <= cap) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() > cap) return std::unexpected(too_large);
  // Checked on the whole text, because a character may be split between two reads.
  if (!base::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

std::expected<Fd, std::string> open_below(const std::filesystem::path& base, std::string_view relative) {
  TOVAN_TRY(auto components, validate_relative_path(relative));
  TOVAN_TRY(auto dir, walk(base, components));
  return open_file(dir.get(), components.back());
}

}  // namespace

// Returns the path's components with empty and "." parts removed, so "a//./b" gives "a" and "b".
// Any ".." is refused, even in "a/../b", which would stay inside. On success there is at least one
// component, which callers rely on when they take the last.
std::expected<std::vector<std::string>, std::string> validate_relative_path(std::string_view path) {
  const std::vector<std::string_view> parts = split_separators(path);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool leading_root = i == 0 && part.empty() && parts.size() > 1;
    if (leading_root || part == ".." || (i == 0 && has_drive_prefix(part))) return std::unexpected(std::string(kOutside));
    if (part.empty() || part == ".") continue;
    out.emplace_back(part);
  }
  if (out.empty()) return std::unexpected(std::string("supporting file path must name a file"));
  return out;
}

// Compares by components, without resolving "..": "/a/./b/" equals "/a/b", but the relative "a/b"
// does not.
bool same_path(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    const bool rooted = !p.empty() && (p[0] == '/' || p[0] == '\\');
    if (rooted) out.emplace_back("/");
    for (std::string_view part : split_separators(p)) {
      if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

std::expected<std::string, std::string> load_supporting_file(const std::filesystem::path& skill_dir,
                                                             std::string_view relative, std::string_view display_name,
                                                             const config::Config& config) {
  auto configured = config.get_param<std::uint64_t>("TOVAN_MAX_TOOL_RESPONSE_SIZE");
  const std::uint64_t max = configured ? *configured : kDefaultMaxToolResponseSize;
  // The fixed text around the file in the return statement is 43 characters long, so this number
  // must change with that text.
  const std::uint64_t overhead = characters(display_name) + 43;
  // The subtraction below is unsigned and would wrap around if this case were let through.
  if (max < overhead) {
    return std::unexpected(
        fmt::format("maximum tool response size of {} characters is too small to load '{}'", max, display_name));
  }
  const std::uint64_t budget = max - overhead;
  TOVAN_TRY(auto file, open_below(skill_dir, relative));
  // Keeps the multiplication by four below from overflowing.
  if (budget > UINT64_MAX / 4) return std::unexpected(std::string("configured supporting file size limit is too large"));
  // A UTF-8 character takes at most four bytes, so a larger file cannot fit the budget. With a
  // limit of 1000 and the name "x/a.md", the overhead is 49, the budget 951 characters and the cap
  // 3804 bytes. The exact character count follows after reading.
  TOVAN_TRY(auto text, read_capped(file.get(), budget * 4));
  if (characters(text) > budget) {
    return std::unexpected(fmt::format("supporting file exceeds the maximum size of {} characters", budget));
  }
  return fmt::format("# Loaded: {}\n\n{}\n\n---\nFile loaded into context.", display_name, text);
}

std::expected<std::string, std::string> read_source_file(const std::filesystem::path& folder, std::string_view relative) {
  TOVAN_TRY(auto file, open_below(folder, relative));
  return read_capped(file.get(), kSourceFileMaxBytes);
}

// Creates the file or replaces its content in place. Missing folders are not created, since walk
// fails on them.
std::expected<void, std::string> write_source_file(const std::filesystem::path& folder, std::string_view relative,
                                                  std::string_view text) {
  TOVAN_TRY(auto components, validate_relative_path(relative));
  TOVAN_TRY(auto dir, walk(folder, components, "source path ancestor is not a regular directory"));
  const std::string& name = components.back();
  if (utf16_units(name) > 32767) return std::unexpected(std::string("supporting file path component is too long"));
  constexpr std::string_view not_regular = "source path is not a regular file";
  // Non-blocking, so a pipe put in the file's place cannot hold the write up.
  Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    // These stand for a link, a folder, and a pipe that nobody reads from.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return std::unexpected(std::string(not_regular));
    return std::unexpected(os_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(not_regular));
  // Checked before anything is cut, so a refused file is left as it was.
  if (st.st_nlink != 1) return std::unexpected(std::string("source path must have exactly one hard link"));
  // The file is cut here and not by O_TRUNC in the open, which would empty it before the checks
  // above.
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(os_error(errno));
  while (!text.empty()) {
    // A write may take only part of the text, so the loop drops what was written and goes on with
    // the rest. A write of zero bytes counts as an error, as the loop could otherwise run forever.
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::unexpected(os_error(EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tovan::skills::supporting_files
