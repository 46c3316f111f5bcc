/*
 * Stores callbacks by id behind a shared mutex, so lookups can run side by side while a
 * registration has the map to itself.
 */
#include <tovan/code_mode/callback_registry.hpp>

#include <fmt/format.h>

#include <mutex>

namespace tovan::code_mode {

std::expected<void, std::string> CallbackRegistry::register_callback(const std::string& id, ToolCallback callback) {
  std::unique_lock lock(mutex_);
  // The check and the insertion share one exclusive lock, so of two threads registering the same
  // id one is refused and the first callback stays.
  if (callbacks_.contains(id)) {
    return std::unexpected(fmt::format(
        "Registry action with id {} is already registered, you cannot register two registry actions with the same id",
        id));
  }
  callbacks_.emplace(id, std::move(callback));
  return {};
}

std::optional<ToolCallback> CallbackRegistry::find(const std::string& id) const {
  std::shared_lock lock(mutex_);
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) {
    return std::nullopt;
  }
  // Returning a copy lets the caller invoke the callback after the lock is released.
  return it->second;
}

std::size_t CallbackRegistry::size() const {
  std::shared_lock lock(mutex_);
  return callbacks_.size();
}

}  // namespace tovan::code_mode
