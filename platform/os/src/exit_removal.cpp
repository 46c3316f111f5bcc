#include "tovan/os/exit_removal.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

namespace tovan::os {

namespace {

struct ExitPaths {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

// Never destroyed: the handler that exit() runs may come after static destructors.
ExitPaths& exit_paths() {
  static auto* paths = new ExitPaths;
  return *paths;
}

}  // namespace

void remove_at_exit(std::filesystem::path path) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(remove_exit_paths); });
  auto& state = exit_paths();
  std::lock_guard lock(state.mutex);
  state.paths.push_back(std::move(path));
}

void forget_at_exit(const std::filesystem::path& path) {
  auto& state = exit_paths();
  std::lock_guard lock(state.mutex);
  auto& paths = state.paths;
  // The latest first: an owner lets go of what it registered last soonest.
  if (const auto found = std::find(paths.rbegin(), paths.rend(), path); found != paths.rend()) {
    paths.erase(std::next(found).base());
  }
}

void remove_exit_paths() {
  std::vector<std::filesystem::path> paths;
  {
    auto& state = exit_paths();
    std::lock_guard lock(state.mutex);
    paths.swap(state.paths);
  }
  for (const auto& path : paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace tovan::os
