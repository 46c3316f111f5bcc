/*
 * Keeps memories in plain text files and turns them back into lines grouped by tag. Work on one
 * category goes through category_file, which refuses a bad name before a path is built; work on a
 * whole scope starts from memory_dir. Reading checks the text for valid UTF-8 and passes it to
 * parse_memories, adding appends to the file, and removing single entries rewrites it. A missing
 * file or folder reads as empty and counts as success when removed.
 */
#include "tovan/mcp_memory/memory_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/os/atomic_file.hpp>

#include "tovan/base/try.hpp"

namespace tovan::mcp_memory {

namespace fs = std::filesystem;

namespace {

// Written after each entry and searched for when reading, so another value would no longer find
// the entries in files already on disk.
constexpr std::string_view separator = "\n\n";

StoreError os_error(int code) { return StoreError{false, std::error_code(code, std::system_category()).message()}; }
StoreError os_error(const std::error_code& ec) { return StoreError{false, ec.message()}; }

// False for a missing path and also for one whose status cannot be read, so callers treat both as
// absent. Links are followed, so a link to nothing counts as absent too.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

StoreResult<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read error is saved first.
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The check waits for the whole text because a multi-byte character may straddle two reads.
  if (!base::is_valid_utf8(text)) return std::unexpected(StoreError{false, "stream did not contain valid UTF-8"});
  return text;
}

// write may take fewer bytes than offered: if 60 of 100 are accepted, the next round offers the
// other 40. A call interrupted by a signal is repeated.
StoreResult<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The caller's flags decide where the bytes go; with neither O_APPEND nor O_TRUNC they would
// overwrite the start and leave the old tail. The mode 0644 matters only when the file is created,
// and the umask narrows it.
StoreResult<> write_file(const fs::path& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto written = write_all(fd, bytes);
  // close can report a write error that came late. If writing had already failed, that first error
  // is the one returned.
  if (::close(fd) != 0 && written) return std::unexpected(os_error(errno));
  return written;
}

// Gives one piece more than there are separators: "a\n\n" yields "a" and "", and an empty text
// yields one empty piece. The pieces are views into text, which must outlive them. An empty by
// would loop forever.
std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const auto next = text.find(by, at);
    if (next == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, next - at));
    at = next + by.size();
  }
}

// Lines end at a line feed, a carriage return before it dropped; the end of the text
// closes the last line unless it is empty.
std::vector<std::string> lines_of(std::string_view piece) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < piece.size()) {
    auto nl = piece.find('\n', at);
    if (nl == std::string_view::npos) {
      out.emplace_back(piece.substr(at));
      break;
    }
    std::string_view line = piece.substr(at, nl - at);
    // Text with CRLF line ends holds no "\n\n", so it stays one piece and its blank lines come out
    // as empty lines: "a\r\n\r\nb" gives "a", "" and "b".
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    at = nl + 1;
  }
  return out;
}

// Tells whether a space starts at byte i, which must be below s.size(), and sets width to its
// length in bytes. For anything else width is 1, so tag_key copies other characters byte by byte.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& width) {
  const auto c = static_cast<unsigned char>(s[i]);
  width = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  auto starts = [&](std::string_view p) {
    if (s.substr(i).starts_with(p)) {
      width = p.size();
      return true;
    }
    return false;
  };
  // The non-ASCII White_Space characters.
  for (std::string_view p : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                             "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    if (starts(p)) return true;
  }
  // U+2000 to U+200A share their first two bytes and differ in the third, 0x80 to 0x8A. The size
  // test keeps a sequence cut off at the end from being read past.
  if (s.substr(i).size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8A) {
      width = 3;
      return true;
    }
  }
  return false;
}

// Joins the words with single spaces, so "  x\t y " becomes "x y" and tag lines that differ only
// in spacing share a key. A line with no words gives the empty key, which is not "untagged".
std::string tag_key(std::string_view rest) {
  std::string key;
  std::string word;
  std::size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!key.empty()) key += ' ';
    key += word;
    word.clear();
  };
  while (i < rest.size()) {
    std::size_t w = 1;
    if (is_unicode_space(rest, i, w)) {
      flush();
    } else {
      word.append(rest.substr(i, w));
    }
    i += w;
  }
  flush();
  return key;
}

}  // namespace

bool valid_category(std::string_view category) {
  if (category.empty() || category == "." || category == ".." || category == "*") return false;
  if (category.find_first_of("/\\:") != std::string_view::npos) return false;
  // Device names count with any extension, trailing spaces and letter case: "nul.tar.gz" is cut to
  // "nul" and compared as "NUL".
  std::string_view device = category.substr(0, category.find('.'));
  while (!device.empty() && (device.back() == ' ' || device.back() == '.')) device.remove_suffix(1);
  std::string upper;
  for (char c : device) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CLOCK$"}) {
    if (upper == reserved) return false;
  }
  // COM and LPT are reserved with one digit from 1 to 9 or a superscript 1, 2 or 3, so "com0" and
  // "lpt10" pass.
  if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    std::string_view tail = std::string_view(upper).substr(3);
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') return false;
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return false;
  }
  return true;
}

CategoryMemories parse_memories(std::string_view text) {
  CategoryMemories out;
  for (std::string_view piece : split(text, separator)) {
    auto lines = lines_of(piece);
    // The empty piece after the last separator ends here and creates no group.
    if (lines.empty()) continue;
    if (lines.front().starts_with('#')) {
      std::string key = tag_key(std::string_view(lines.front()).substr(1));
      lines.erase(lines.begin());
      // A later entry with the same tags replaces the earlier one: "# t\none\n\n# t\ntwo\n\n"
      // gives t just "two". Untagged lines accumulate instead.
      out.insert_or_assign(std::move(key), std::move(lines));
    } else {
      auto& untagged = out["untagged"];
      untagged.insert(untagged.end(), lines.begin(), lines.end());
    }
  }
  return out;
}

fs::path MemoryStore::memory_dir(bool is_global, const std::optional<std::string>& working_dir) const {
  if (is_global) return global_dir_;
  fs::path base;
  if (working_dir) {
    base = *working_dir;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) base = ".";
  }
  return base / ".tovan" / "memory";
}

StoreResult<fs::path> MemoryStore::category_file(std::string_view category, bool is_global,
                                                 const std::optional<std::string>& working_dir) const {
  if (!valid_category(category)) return std::unexpected(StoreError{true, std::string(category_refused)});
  return memory_dir(is_global, working_dir) / (std::string(category) + ".txt");
}

StoreResult<CategoryMemories> MemoryStore::read_category(std::string_view category, bool is_global,
                                                         const std::optional<std::string>& working_dir) const {
  TOVAN_TRY(auto path, category_file(category, is_global, working_dir));
  if (!has_metadata(path)) return CategoryMemories{};
  TOVAN_TRY(auto text, read_text(path));
  return parse_memories(text);
}

StoreResult<AllMemories> MemoryStore::read_all_categories(bool is_global,
                                                          const std::optional<std::string>& working_dir) const {
  const fs::path dir = memory_dir(is_global, working_dir);
  if (!has_metadata(dir)) return AllMemories{};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error(ec));
  AllMemories out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error(ec));
    // A separate code, so an entry that cannot be examined is skipped without looking like a
    // failure of the iteration, which ec stands for.
    std::error_code kind_ec;
    // Links are not followed, so a link to a regular file is skipped, as is a folder named like a
    // category file.
    const auto kind = it->symlink_status(kind_ec);
    if (kind_ec || !fs::is_regular_file(kind)) continue;
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || name.size() < 4 || !name.ends_with(".txt")) continue;
    const std::string category = name.substr(0, name.size() - 4);
    // Such names must be skipped here, since read_category would refuse them and fail the whole
    // read. A file named ".txt" gives an empty category and ends here too.
    if (!valid_category(category)) continue;
    TOVAN_TRY(auto memories, read_category(category, is_global, working_dir));
    // This creates the key even for a file without entries. The lines then follow the order of the
    // tag keys, not of the file.
    auto& all = out[category];
    for (auto& [key, lines] : memories) all.insert(all.end(), lines.begin(), lines.end());
  }
  // On an error, increment turns the iterator into the end iterator, so the loop stops before its
  // own test and the error is seen here.
  if (ec) return std::unexpected(os_error(ec));
  return out;
}

StoreResult<> MemoryStore::append_entry(std::string_view category, std::string_view data,
                                        const std::vector<std::string>& tags, bool is_global,
                                        const std::optional<std::string>& working_dir) const {
  TOVAN_TRY(auto path, category_file(category, is_global, working_dir));
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec));
  std::string entry;
  if (!tags.empty()) {
    entry += "# ";
    for (std::size_t k = 0; k < tags.size(); ++k) {
      if (k > 0) entry += ' ';
      entry += tags[k];
    }
    entry += '\n';
  }
  entry.append(data);
  entry.append(separator);
  // One write, so a concurrent appender cannot split the entry.
  return write_file(path, entry, O_APPEND);
}

StoreResult<> MemoryStore::remove_matching_entries(std::string_view category, std::string_view content, bool is_global,
                                                   const std::optional<std::string>& working_dir) const {
  TOVAN_TRY(auto path, category_file(category, is_global, working_dir));
  if (!has_metadata(path)) return {};
  TOVAN_TRY(auto text, read_text(path));
  std::string kept;
  bool first = true;
  for (std::string_view piece : split(text, separator)) {
    // The piece includes its tag line, so "pref" also removes an entry tagged "# pref". Empty
    // content is found in every piece and leaves an empty file.
    if (piece.find(content) != std::string_view::npos) continue;
    // split's last empty piece restores the final separator: removing A from "A\n\nB\n\n" keeps
    // "B" and "", which join to "B\n\n". A flag is used because the first kept piece may itself be
    // empty.
    if (!first) kept.append(separator);
    kept.append(piece);
    first = false;
  }
  // The new content replaces the old in one step, so a failed write loses nothing.
  std::error_code ec;
  // The old permissions are read before the rewrite so that they can be passed on to the new
  // content.
  const auto mode = fs::status(path, ec).permissions();
  auto written = os::write_file_atomic(path, kept, ec ? fs::perms(0644) : mode);
  if (!written) return std::unexpected(StoreError{false, written.error().display()});
  return {};
}

StoreResult<> MemoryStore::remove_category(std::string_view category, bool is_global,
                                           const std::optional<std::string>& working_dir) const {
  TOVAN_TRY(auto path, category_file(category, is_global, working_dir));
  if (!has_metadata(path)) return {};
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// Removes the memory folder itself with everything in it, including files that are not categories;
// its parent folder stays.
StoreResult<> MemoryStore::remove_all_categories(bool is_global, const std::optional<std::string>& working_dir) const {
  const fs::path dir = memory_dir(is_global, working_dir);
  if (!has_metadata(dir)) return {};
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

}  // namespace tovan::mcp_memory
