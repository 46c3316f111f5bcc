/*
 * Parses a tar stream held in memory and writes its files and folders below a target folder.
 * read_tar walks the stream block by block, checks each header and joins long-name records to the
 * entry they describe. unpack_tar then passes every name it is about to use through
 * tar_entry_path, which yields a relative path without "..", or nothing. The stream is parsed in
 * full before the first write, so a damaged one leaves the disk untouched.
 */
#include "tovan/os/tar_archive.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "tovan/base/try.hpp"

namespace tovan::os {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

std::unexpected<Error> damaged(std::string why) { return std::unexpected(Error{"Failed to read tar stream", {}, std::move(why)}); }

// A field that fills its whole width has no NUL, so the end of the field also ends the text.
std::string_view field(std::string_view header, std::size_t at, std::size_t size) {
  std::string_view f = header.substr(at, size);
  if (auto nul = f.find('\0'); nul != std::string_view::npos) f = f.substr(0, nul);
  return f;
}

// Skips leading spaces and NULs and stops at the first one after a digit: "0000644 " gives 420. A
// field without digits counts as 0, while any other character, or a value beyond 64 bits, gives
// nothing.
std::optional<std::uint64_t> octal(std::string_view f) {
  std::uint64_t n = 0;
  bool digits = false;
  for (char c : f) {
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    // Checked before multiplying by 8, which would otherwise drop the top bits unnoticed.
    if (n > (UINT64_MAX >> 3)) return std::nullopt;
    n = n * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return n;
}

// The sum is taken as if the checksum field itself held eight spaces, since its value was not
// known when the header was summed. Bytes are added unsigned, whatever the sign of char.
bool checksum_matches(std::string_view header) {
  const auto stored = octal(header.substr(148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// The "path" record of a pax header, when it has one.
std::optional<std::string> pax_path(std::string_view data) {
  // Each record is "length key=value" plus a line feed, and the length counts the whole record,
  // its own digits included. "12 path=abc" with its line feed is 12 bytes, of which the 9 after
  // the space are the record's text. The last path wins, and a malformed record ends the search
  // with what was found so far.
  std::optional<std::string> path;
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) break;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9' || len > data.size()) return path;
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    if (len <= space + 1 || len > data.size()) return path;
    std::string_view record = data.substr(space + 1, len - space - 1);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    data.remove_prefix(len);
  }
  return path;
}

bool all_zero(std::string_view block) {
  for (char c : block) {
    if (c != '\0') return false;
  }
  return true;
}

}  // namespace

Result<std::vector<TarEntry>> read_tar(std::string_view bytes) {
  std::vector<TarEntry> out;
  std::optional<std::string> next_path;
  std::size_t at = 0;
  while (at + kBlock <= bytes.size()) {
    const std::string_view header = bytes.substr(at, kBlock);
    // This must come before the checksum test: a zero block stores 0 but sums to 256 because of
    // the eight spaces, so the end marker would be reported as damage.
    if (all_zero(header)) break;
    if (!checksum_matches(header)) return damaged("bad header checksum");
    const auto size = octal(field(header, 124, 12));
    if (!size) return damaged("bad entry size");
    const std::size_t start = at + kBlock;
    // The loop condition keeps start within the stream, so the subtraction cannot wrap.
    if (*size > bytes.size() - start) return damaged("entry data cut short");
    const std::string_view data = bytes.substr(start, static_cast<std::size_t>(*size));
    // Data is padded to whole blocks: 700 bytes take 1024, 512 take 512 and 0 take none. If the
    // last padding is absent, the position passes the end and the loop stops.
    at = start + (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;
    const char type = header[156];
    // Types x and L are not entries themselves; they hold the name for the next real entry, which
    // uses it up.
    if (type == 'x') {
      next_path = pax_path(data);
      continue;
    }
    if (type == 'L') {
      std::string_view name = data;
      if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
      next_path = std::string(name);
      continue;
    }
    if (type == 'g') continue;
    TarEntry entry;
    if (next_path) {
      entry.path = std::move(*next_path);
      next_path.reset();
    } else {
      const std::string_view prefix = field(header, 345, 155);
      const std::string_view name = field(header, 0, 100);
      const bool ustar = header.substr(257, 5) == "ustar";
      // A long name may be split over two fields: prefix a/b and name c.txt give a/b/c.txt.
      entry.path = ustar && !prefix.empty() ? std::string(prefix) + "/" + std::string(name) : std::string(name);
    }
    if (type == '0' || type == '\0' || type == '7') {
      entry.kind = TarEntry::Kind::file;
      entry.data = std::string(data);
    } else if (type == '5') {
      entry.kind = TarEntry::Kind::folder;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Rebuilds the path from its parts, dropping empty ones and ".": "./a//b/" becomes a/b. An
// absolute path, one with ".." anywhere, or one with no parts left gives nothing.
std::optional<fs::path> tar_entry_path(std::string_view path) {
  fs::path out;
  std::size_t start = 0;
  if (path.starts_with('/')) return std::nullopt;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<> unpack_tar(std::string_view bytes, const fs::path& folder) {
  TOVAN_TRY(auto entries, read_tar(bytes));
  for (const TarEntry& e : entries) {
    if (e.kind == TarEntry::Kind::other) continue;
    const auto relative = tar_entry_path(e.path);
    // An entry whose name cannot be used is passed over without failing the whole archive.
    if (!relative) continue;
    const fs::path target = folder / *relative;
    std::error_code ec;
    const fs::path parent = e.kind == TarEntry::Kind::folder ? target : target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return fail_errno("Failed to create " + parent.string(), ec.value());
    if (e.kind == TarEntry::Kind::folder) continue;
    // O_NOFOLLOW: a link already at that place is not written through.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail_errno("Failed to create " + target.string());
    std::size_t done = 0;
    while (done < e.data.size()) {
      const ssize_t n = ::write(fd, e.data.data() + done, e.data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // close may overwrite errno before the message is built.
        const int saved = errno;
        ::close(fd);
        return fail_errno("Failed to write " + target.string(), saved);
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  return {};
}

}  // namespace tovan::os
