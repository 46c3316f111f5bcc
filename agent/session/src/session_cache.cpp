/*
 * Keeps copies of sessions per database connection, valid only while that connection's change
 * stamp stays the same. A find with another stamp misses, and the next keep under the new stamp
 * throws the old sessions away. One mutex guards the map and the use counter, and large copies and
 * most destruction are kept outside it.
 */
#include "tovan/session/session_cache.hpp"

#include <algorithm>
#include <utility>

namespace tovan::session {

std::optional<session_record::Session> SessionCache::find(std::string_view id, const sqlite::ChangeStamp& stamp) {
  std::shared_ptr<const session_record::Session> found;
  {
    std::lock_guard lock(mutex_);
    auto entries = by_connection_.find(stamp.connection);
    if (entries == by_connection_.end() || entries->second.stamp != stamp) {
      return std::nullopt;
    }
    entries->second.last_use = ++uses_;
    if (auto it = entries->second.sessions.find(std::string(id)); it != entries->second.sessions.end()) {
      // Sharing ownership keeps the session alive after unlocking, so the copy for the caller is
      // made without the lock.
      found = it->second;
    }
  }
  if (!found) return std::nullopt;
  return *found;
}

// Call with mutex_ held; the reference is good only that long. A new entry starts with last_use 0,
// which keep raises at once.
SessionCache::Entries& SessionCache::entries_of(const sqlite::ChangeStamp& stamp, Kept& dropped) {
  auto found = by_connection_.find(stamp.connection);
  if (found != by_connection_.end()) return found->second;
  if (by_connection_.size() >= connection_capacity) {
    // The connection used longest ago is most likely one the pool has closed.
    auto oldest = std::ranges::min_element(by_connection_, {}, [](const auto& e) { return e.second.last_use; });
    dropped = std::move(oldest->second.sessions);
    by_connection_.erase(oldest);
  }
  return by_connection_.emplace(stamp.connection, Entries{stamp, 0, {}}).first->second;
}

void SessionCache::keep(const sqlite::ChangeStamp& stamp, std::string_view id, const session_record::Session& session) {
  auto kept = std::make_shared<const session_record::Session>(session);
  // What the lock's holder takes out is destroyed once it has let go.
  Kept dropped_connection;
  // Declared before the lock, these are destroyed after it, as locals go in reverse order.
  Kept dropped_entries;
  std::lock_guard lock(mutex_);
  auto& entries = entries_of(stamp, dropped_connection);
  // A full entry is emptied whole rather than trimmed, even when id is already in it.
  if (entries.stamp != stamp || entries.sessions.size() >= capacity) {
    dropped_entries = std::exchange(entries.sessions, {});
    entries.stamp = stamp;
  }
  entries.last_use = ++uses_;
  auto [slot, added] = entries.sessions.try_emplace(std::string(id), kept);
  // The replaced session moves into kept, so it too is released after unlocking.
  if (!added) std::swap(slot->second, kept);
}

void SessionCache::clear() {
  std::unordered_map<std::uint64_t, Entries> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(by_connection_);
}

}  // namespace tovan::session
