#pragma once
// Serialises the token refreshes of one extension's stored credentials, among the
// connections of this process and across processes, so that two users of one record do
// not both spend its refresh token (a server that rotates them refuses the second).

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/os/file_lock.hpp"

namespace tovan::mcp_oauth {

class RefreshLock {
public:
  RefreshLock(std::shared_ptr<async::AsyncMutex> mutex, async::AsyncMutex::Guard guard, os::FileLock file)
      : mutex_(std::move(mutex)), guard_(std::move(guard)), file_(std::move(file)) {}

private:
  // Released in reverse order: the file first, then the process's own turn.
  std::shared_ptr<async::AsyncMutex> mutex_;
  async::AsyncMutex::Guard guard_;
  os::FileLock file_;
};

// Waits, without holding a runtime thread, until this task alone may refresh the record
// of `extension_name`. The lock file lies beside the secrets file.
async::Task<std::expected<RefreshLock, std::string>> lock_refresh(std::string extension_name);

}  // namespace tovan::mcp_oauth
