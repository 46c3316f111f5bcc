#pragma once
// An exclusive advisory lock on a whole file (flock), shared between processes. The lock
// file is created when missing and never deleted; the lock lasts until the FileLock is
// released or destroyed.

#include <filesystem>
#include <optional>

#include "tovan/os/error.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::os {

class FileLock {
public:
  // Waits until the lock is granted. The folder of `path` must exist.
  [[nodiscard]] static Result<FileLock> acquire(const std::filesystem::path& path);
  // Takes the lock when it is free; nothing when another holder has it.
  [[nodiscard]] static Result<std::optional<FileLock>> try_acquire(
      const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the descriptor drops the lock

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace tovan::os
