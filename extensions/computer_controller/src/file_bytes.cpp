/*
 * Reads and writes whole files with system calls, and reports failures as system error codes.
 * Writing goes through write_all, either straight into the file or into a temporary file that is
 * flushed and then renamed over the target. Each path closes its descriptor before it returns.
 */
#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovan::computer_controller {

namespace {

// Must run right after the failed call, before another call can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Every byte written to `fd`, on through interruptions; else the first failure.
std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 60 of 100 are taken, the next round starts at
    // byte 60.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may set errno itself.
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  if (auto ec = write_all(fd, bytes)) {
    ::close(fd);
    return std::unexpected(ec);
  }
  // Some write errors are reported only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temporary, std::string_view bytes) {
  // A replaced file keeps the permissions the old one had.
  mode_t mode = 0644;
  struct stat st {};
  // The mask drops the file type bits: 0100600 gives 0600.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code ec = write_all(fd, bytes);
  // Flushed before the rename, so the target's name doesn't move to data that is still unwritten.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  // Closed whatever happened before, so a failed flush leaves no descriptor open.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(temporary.c_str());
    return std::unexpected(ec);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved before unlink can change errno.
    auto ec = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(ec);
  }
  return {};
}

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace tovan::computer_controller
