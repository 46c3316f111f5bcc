/*
 * Keeps a running count of rows per session, with the visible rows, the last row id and the latest
 * time in seconds. A tally enters through keep, is advanced by appended only while it is held, and
 * is dropped by forget, which also makes keep refuse that id afterwards. One mutex guards the maps
 * and the stop flag.
 */
#include "tovan/session/message_tally.hpp"

#include <algorithm>
#include <utility>

namespace tovan::session {

std::int64_t tally_seconds(std::int64_t created) {
  // The count query's CASE: SQLite's integer division truncates as C++'s does.
  return created > 10'000'000'000 ? created / 1000 : created;
}

void MessageTally::add(std::int64_t row, std::int64_t created, bool user_visible) {
  ++rows;
  last_row = std::max(last_row, row);
  if (user_visible) ++visible;
  const std::int64_t seconds = tally_seconds(created);
  latest = latest ? std::max(*latest, seconds) : seconds;
}

void MessageTallies::keep(std::string_view id, const MessageTally& tally) {
  // Declared before the lock, so a swapped-out map is destroyed after the mutex is released.
  std::unordered_map<std::string, MessageTally> dropped;
  std::lock_guard lock(mutex_);
  if (stopped_ || forgotten_.contains(std::string(id))) return;
  if (tallies_.size() >= capacity && !tallies_.contains(std::string(id))) dropped.swap(tallies_);
  tallies_.insert_or_assign(std::string(id), tally);
}

void MessageTallies::appended(std::string_view id, std::int64_t row, std::int64_t created, bool user_visible) {
  std::lock_guard lock(mutex_);
  if (auto it = tallies_.find(std::string(id)); it != tallies_.end()) it->second.add(row, created, user_visible);
}

void MessageTallies::forget(std::string_view id) {
  std::lock_guard lock(mutex_);
  tallies_.erase(std::string(id));
  if (stopped_) return;
  // A full set cannot bar another id, so keep is turned off for every id instead; clear does not
  // turn it on again.
  if (forgotten_.size() >= forgotten_capacity) {
    stopped_ = true;
    tallies_.clear();
    forgotten_.clear();
    return;
  }
  forgotten_.emplace(id);
}

std::optional<MessageTally> MessageTallies::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto it = tallies_.find(std::string(id)); it != tallies_.end()) return it->second;
  return std::nullopt;
}

void MessageTallies::clear() {
  std::unordered_map<std::string, MessageTally> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(tallies_);
}

}  // namespace tovan::session
