#include "tovan/mcp_oauth/refresh_lock.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "tovan/async/timer.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/private_paths.hpp"

namespace tovan::mcp_oauth {

namespace {

std::shared_ptr<async::AsyncMutex> mutex_for(const std::string& name) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<async::AsyncMutex>> mutexes;
  std::lock_guard lock(guard);
  auto& slot = mutexes[name];
  if (!slot) slot = std::make_shared<async::AsyncMutex>();
  return slot;
}

// Extension names are the user's own text: hex keeps them from shaping the path.
std::string hex(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

async::Task<std::expected<RefreshLock, std::string>> lock_refresh(std::string extension_name) {
  auto mutex = mutex_for(extension_name);
  auto guard = co_await mutex->lock();
  const auto folder = config::Config::global().secrets_path().parent_path();
  (void)os::create_private_folders(folder);
  const auto path = folder / ("oauth_refresh_" + hex(extension_name) + ".lock");
  // Another process holding it is refreshing: poll instead of blocking a runtime thread.
  for (;;) {
    auto file = os::FileLock::try_acquire(path);
    if (!file) co_return std::unexpected("Failed to lock the OAuth credentials: " + file.error().display());
    if (*file) co_return RefreshLock(std::move(mutex), std::move(guard), std::move(**file));
    co_await async::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tovan::mcp_oauth
