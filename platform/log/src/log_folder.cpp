#include "tovan/log/log_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace tovan::log {

namespace {

using namespace std::chrono;

// Names of a folder's entries, "." and ".." left out. Takes ownership of `fd`.
std::vector<std::string> list_names(int fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

// Removes the folder `name` inside `parent_fd` with everything below it. Every step works
// relative to an open folder and refuses links (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW), so a
// link met on the way is unlinked, never entered, even when it is swapped in mid-walk.
void remove_tree_at(int parent_fd, const char* name, int depth) {
  if (depth > 256) {
    return;
  }
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  const int list_fd = ::dup(fd);
  const auto names = list_fd < 0 ? std::vector<std::string>{} : list_names(list_fd);
  for (const auto& child : names) {
    struct stat st{};
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      remove_tree_at(fd, child.c_str(), depth + 1);
    } else {
      ::unlinkat(fd, child.c_str(), 0);
    }
  }
  ::close(fd);
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

SystemTime modified(const struct stat& st) {
  return SystemTime(duration_cast<SystemTime::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::filesystem::path log_root(const std::filesystem::path& state_folder) { return state_folder / "logs"; }

std::filesystem::path dated_log_folder(const std::filesystem::path& root, std::string_view component,
                                       SystemTime start) {
  return root / std::string(component) / format_local(start, "%Y-%m-%d");
}

std::string log_file_name(const std::optional<std::string>& name, SystemTime start) {
  std::string file = format_local(start, "%Y%m%d_%H%M%S");
  if (name) {
    file += '-';
    file += *name;
  }
  file += ".log";
  return file;
}

void remove_stale_log_folders(const std::filesystem::path& component_folder, SystemTime now) {
  const SystemTime threshold = now - kLogRetention;
  // A component folder that is itself a link is not cleaned: it may point anywhere.
  const int fd = ::open(component_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  const int list_fd = ::dup(fd);
  const auto names = list_fd < 0 ? std::vector<std::string>{} : list_names(list_fd);
  for (const auto& name : names) {
    // The entry itself, not what a link points at: a link is never a folder here.
    struct stat st{};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode) && modified(st) < threshold) {
      remove_tree_at(fd, name.c_str(), 0);
    }
  }
  ::close(fd);
}

}  // namespace tovan::log
