#pragma once
// What identifies the state of a settings file without reading it, so that an unchanged
// set of files can reuse the view merged from them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace tovan::config::detail {

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The file's stamp, links followed; a file whose metadata cannot be read does not exist.
[[nodiscard]] FileStamp stamp_of(const std::filesystem::path& path);

// The real-time clock in nanoseconds, to be taken before the stamps it dates.
[[nodiscard]] std::int64_t stamp_clock_ns();

// Whether a change after `taken_ns` could leave the stamp as it is: the file's timestamps
// advance in coarse steps (a kernel tick, or whole seconds on some file systems), so a
// file changed within `settle_ns` before the stamp was taken may change again, at the
// same size, without its times moving. Such a file must be read again to be trusted.
[[nodiscard]] bool may_change_unseen(const FileStamp& stamp, std::int64_t taken_ns, std::int64_t settle_ns);

}  // namespace tovan::config::detail
