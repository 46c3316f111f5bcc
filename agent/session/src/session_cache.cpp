#include "tovan/session/session_cache.hpp"

#include <algorithm>

namespace tovan::session {

std::optional<session_record::Session> SessionCache::find(std::string_view id, const sqlite::ChangeStamp& stamp) {
  std::lock_guard lock(mutex_);
  auto entries = by_connection_.find(stamp.connection);
  if (entries == by_connection_.end() || entries->second.stamp != stamp) {
    return std::nullopt;
  }
  entries->second.last_use = ++uses_;
  if (auto it = entries->second.sessions.find(std::string(id)); it != entries->second.sessions.end()) {
    return it->second;
  }
  return std::nullopt;
}

void SessionCache::keep(const sqlite::ChangeStamp& stamp, std::string_view id, const session_record::Session& session) {
  std::lock_guard lock(mutex_);
  auto found = by_connection_.find(stamp.connection);
  if (found == by_connection_.end()) {
    if (by_connection_.size() >= connection_capacity) {
      // The connection used longest ago is most likely one the pool has closed.
      auto oldest = std::ranges::min_element(by_connection_, {}, [](const auto& e) { return e.second.last_use; });
      by_connection_.erase(oldest);
    }
    found = by_connection_.emplace(stamp.connection, Entries{stamp, 0, {}}).first;
  }
  auto& entries = found->second;
  if (entries.stamp != stamp || entries.sessions.size() >= capacity) {
    entries.sessions.clear();
    entries.stamp = stamp;
  }
  entries.last_use = ++uses_;
  entries.sessions.insert_or_assign(std::string(id), session);
}

void SessionCache::clear() {
  std::unordered_map<std::uint64_t, Entries> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(by_connection_);
}

}  // namespace tovan::session
