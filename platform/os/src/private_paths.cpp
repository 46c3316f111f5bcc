/*
 * Creates folders and files with access for their owner alone, and accepts those that already
 * exist.
 */
#include "tovan/os/private_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tovan::os {

namespace fs = std::filesystem;

Result<> create_private_folders(const fs::path& folder) {
  // The missing folders, outermost first; mkdir with 0700 leaves the umask nothing to add.
  std::vector<fs::path> missing;
  std::error_code ec;
  // For a/b/c with only a present this collects a/b/c, then a/b. symlink_status does not follow
  // links, so a dangling link counts as present.
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made the folder since the check, so EEXIST is no failure; the test
    // below still refuses a path that is not a folder.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail_errno("Failed to create folder " + it->string());
    }
  }
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(Error{"Failed to create folder " + folder.string(),
                                 ec ? ec : std::make_error_code(std::errc::not_a_directory), {}});
  }
  return {};
}

Result<> create_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // O_EXCL makes the open fail on an existing file, whose content and mode stay untouched.
  if (errno == EEXIST) return {};
  return fail_errno("Failed to create " + file.string());
}

}  // namespace tovan::os
