/*
 * Holds decoded sessions for one change stamp at a time, under a mutex; lookups give copies.
 */
#include "tovan/session/session_cache.hpp"

namespace tovan::session {

std::optional<Session> SessionCache::find(std::string_view id, const sqlite::ChangeStamp& stamp) {
  std::lock_guard lock(mutex_);
  if (stamp_ != stamp) {
    return std::nullopt;
  }
  if (auto it = sessions_.find(std::string(id)); it != sessions_.end()) {
    return it->second;
  }
  return std::nullopt;
}

void SessionCache::keep(const sqlite::ChangeStamp& stamp, std::string_view id, const Session& session) {
  std::lock_guard lock(mutex_);
  // A full map is emptied as a whole, even when `id` is already in it: after 64 entries the next
  // call leaves just one.
  if (stamp_ != stamp || sessions_.size() >= capacity) {
    sessions_.clear();
    stamp_ = stamp;
  }
  sessions_.insert_or_assign(std::string(id), session);
}

}  // namespace tovan::session
