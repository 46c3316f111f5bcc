/*
 * Replaces a file's contents by writing a temporary file in the target's folder and renaming it
 * over the target, so a reader sees the old bytes or the new ones, not a mixture. Both public
 * writers go through write_replacing, which resolves a symlink, creates missing folders, then
 * writes, syncs, closes, renames and syncs the folder, in that order. A failure up to the rename
 * leaves the target as it was; a failed folder sync is reported although the new contents are
 * already in place.
 */
#include "tovan/os/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tovan/base/try.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::os {

namespace fs = std::filesystem;

namespace {

Result<> write_all(int fd, std::string_view bytes, const fs::path& path) {
  // write may take fewer bytes than asked, so the loop goes on with the rest. Empty input succeeds
  // without a call.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_errno("Failed to write " + path.string());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. A file system that cannot sync folders says EINVAL.
Result<> sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return fail_errno("Failed to open folder " + folder.string());
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return fail_errno("Failed to sync folder " + folder.string());
  }
  return {};
}

Result<> write_replacing(const fs::path& requested, std::string_view bytes, fs::perms mode,
                         std::string_view noun) {
  // Resolved first because rename replaces a symlink itself, not the file it points to.
  TOVAN_TRY(auto resolved, resolve_one_link(requested, noun));
  const fs::path& target = resolved;
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    // A file only its owner may read gets missing folders only its owner may enter.
    const bool owner_only = (mode & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none;
    if (owner_only) {
      TOVAN_TRY_VOID(create_private_folders(folder));
    } else {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) {
        return std::unexpected(Error{"Failed to create folder " + folder.string(), ec, {}});
      }
    }
  }
  fs::path tmp_folder = folder.empty() ? fs::path(".") : folder;

  // mkostemps creates the file with 0600 and O_EXCL: never readable by others, never a
  // file someone else prepared.
  std::string tmpl = (tmp_folder / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
  // The 4 is the length of ".tmp". The call fills in the X's inside tmpl, so tmp can only be built
  // from it afterwards.
  UniqueFd fd(::mkostemps(tmpl.data(), 4, O_CLOEXEC));
  if (!fd) {
    return fail_errno("Failed to create a temporary file beside " + target.string());
  }
  fs::path tmp(tmpl);
  auto fail_removing = [&](Error e) -> Result<> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };

  // Unlike a mode given at creation, fchmod ignores the umask, so the file gets exactly the
  // requested bits.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail_removing(system_error("Failed to set the mode of " + tmp.string()));
  }
  if (auto w = write_all(fd.get(), bytes, tmp); !w) {
    return fail_removing(w.error());
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) {
    return fail_removing(system_error("Failed to flush " + tmp.string()));
  }
  // release gives up ownership first, so that neither fail_removing nor the destructor closes the
  // same number twice.
  if (::close(fd.release()) != 0) {
    return fail_removing(system_error("Failed to close " + tmp.string()));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail_removing(
        system_error("Failed to rename " + tmp.string() + " to " + target.string()));
  }
  return sync_folder(tmp_folder);
}

}  // namespace

Result<fs::path> resolve_one_link(const fs::path& path, std::string_view noun) {
  fs::path current = path;
  bool followed = false;
  for (;;) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      // A missing path is a valid result: a new file has nothing to inspect yet, and a dangling
      // link yields the place its target should be created.
      if (errno == ENOENT) {
        return current;
      }
      return fail_errno("Failed to inspect " + current.string());
    }
    if (!S_ISLNK(st.st_mode)) {
      return current;
    }
    // With a -> b -> c, b is accepted as the first step, but being a link too it ends here.
    if (followed) {
      return fail_with("Too many symlink levels (or a cycle) while resolving " +
                           std::string(noun) + " path: " + path.string(),
                       "");
    }
    std::error_code ec;
    fs::path link = fs::read_symlink(current, ec);
    if (ec) {
      return std::unexpected(Error{"Failed to read link " + current.string(), ec, {}});
    }
    if (!link.is_absolute()) {
      fs::path folder = current.parent_path();
      // A relative link counts from the folder that holds it: /a/b/cfg pointing to ../x becomes
      // /a/b/../x.
      link = (folder.empty() ? fs::path(".") : folder) / link;
    }
    current = std::move(link);
    followed = true;
  }
}

fs::perms new_file_mode() {
  // umask() can only be read by setting it, which would open a window for every other
  // thread's files; the kernel reports it here instead.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    const std::string value = line.substr(6);
    char* end = nullptr;
    const unsigned long mask = std::strtoul(value.c_str(), &end, 8);
    if (end == value.c_str()) break;
    // A umask of 022 gives 0666 & ~022 = 0644. Without a readable value the result is 0600
    // instead.
    return fs::perms(0666 & ~mask & 0777);
  }
  return fs::perms::owner_read | fs::perms::owner_write;
}

Result<> write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms mode) {
  return write_replacing(path, bytes, mode & fs::perms::mask, "file");
}

Result<> write_private_file(const fs::path& path, std::string_view bytes) {
  return write_replacing(path, bytes, fs::perms::owner_read | fs::perms::owner_write,
                         "private file");
}

}  // namespace tovan::os
