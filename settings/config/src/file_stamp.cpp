#include "file_stamp.hpp"

#include <sys/stat.h>

#include <ctime>

namespace tovan::config::detail {

namespace {

constexpr std::int64_t kNs = 1'000'000'000;

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNs + t.tv_nsec; }

}  // namespace

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::int64_t stamp_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now);
}

bool may_change_unseen(const FileStamp& stamp, std::int64_t taken_ns, std::int64_t settle_ns) {
  if (!stamp.exists) return false;
  // Every change moves the change time, which cannot be set by hand; one in the future
  // is never trusted either.
  return stamp.ctime_ns + settle_ns >= taken_ns;
}

}  // namespace tovan::config::detail
