/*
 * Makes uniquely named temporary files and folders and hands each to an object that holds its path
 * and can delete it. An empty path means the object owns nothing, which is the state after remove
 * and after being moved from.
 */
#include "tovan/os/temp_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tovan/os/environment.hpp"

namespace tovan::os {

namespace fs = std::filesystem;

fs::path temp_folder() {
  // A relative TMPDIR is ignored, as its meaning would change with the working folder.
  if (auto dir = process_environment().get("TMPDIR"); dir && !dir->empty() && dir->front() == '/') {
    return fs::path(*dir);
  }
  return fs::path("/tmp");
}

Result<TempFile> TempFile::create(const fs::path& folder, std::string_view prefix,
                                  std::string_view suffix) {
  std::string tmpl = (folder / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // The name is filled in within tmpl itself. The suffix length tells mkostemps where the six X's
  // end.
  int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    return fail_errno("Failed to create a temporary file in " + folder.string());
  }
  ::close(fd);
  return TempFile(fs::path(tmpl));
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  // Without this test a self-assignment would delete the file it is meant to keep.
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void TempFile::remove() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    // Cleared even if the deletion failed, so a second call does nothing.
    path_.clear();
  }
}

Result<TempFolder> TempFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return fail_errno("Failed to create a temporary folder in " + parent.string());
  }
  return TempFolder(fs::path(tmpl));
}

TempFolder& TempFolder::operator=(TempFolder&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void TempFolder::remove() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
}

}  // namespace tovan::os
