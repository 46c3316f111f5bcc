/*
 * Takes an exclusive lock on a file, creating the file when it is missing, and ties the lock to
 * the open descriptor handed to the returned FileLock. flock locks belong to the open file and
 * each call opens it anew, so two holders within one process exclude each other too.
 */
#include "tovan/os/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "tovan/base/try.hpp"

namespace tovan::os {

namespace {

Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return fail_errno("Failed to open lock file " + path.string());
  }
  return UniqueFd(fd);
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  TOVAN_TRY(auto fd, open_lock_file(path));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return fail_errno("Failed to lock " + path.string());
    }
  }
  return FileLock(path, std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  TOVAN_TRY(auto fd, open_lock_file(path));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // A lock held elsewhere is a successful result with an empty optional, so callers can tell
      // it from a failure.
      return std::optional<FileLock>();
    }
    if (errno != EINTR) {
      return fail_errno("Failed to lock " + path.string());
    }
  }
  return std::optional<FileLock>(FileLock(path, std::move(fd)));
}

}  // namespace tovan::os
