/*
 * Keeps the agents of the sessions and a separate set of closed session ids, both behind one
 * mutex. The two are independent: closing a session leaves its agent in place until take removes
 * it, and taking an agent does not mark the session closed.
 */
#include "tovan/acp/session_table.hpp"

#include <utility>

#include <tovan/agent/agent.hpp>

namespace tovan::acp::server {

SessionTable::Entry SessionTable::find(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  // Both parts are read under one lock, so they belong to the same moment.
  Entry entry{.closed = closed_.contains(session_id)};
  if (auto it = agents_.find(session_id); it != agents_.end()) entry.agent = it->second;
  return entry;
}

bool SessionTable::contains(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return agents_.contains(session_id);
}

std::shared_ptr<agent::Agent> SessionTable::put(const std::string& session_id, std::shared_ptr<agent::Agent> agent) {
  std::lock_guard lock(mutex_);
  // The agent that was there before, or null, goes to the caller, so its last reference is not
  // dropped while the lock is held.
  return std::exchange(agents_[session_id], std::move(agent));
}

std::shared_ptr<agent::Agent> SessionTable::take(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = agents_.find(session_id);
  if (it == agents_.end()) return nullptr;
  std::shared_ptr<agent::Agent> taken = std::move(it->second);
  agents_.erase(it);
  return taken;
}

std::vector<std::string> SessionTable::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(agents_.size());
  for (const auto& [id, agent] : agents_) out.push_back(id);
  return out;
}

std::vector<std::shared_ptr<agent::Agent>> SessionTable::agents() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<agent::Agent>> out;
  out.reserve(agents_.size());
  for (const auto& [id, agent] : agents_) {
    // The copies keep the agents alive after the lock is released. Ids stored with a null agent
    // are skipped, so this list can be shorter than size().
    if (agent) out.push_back(agent);
  }
  return out;
}

std::size_t SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return agents_.size();
}

void SessionTable::close(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  closed_.insert(session_id);
}

void SessionTable::reopen(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  closed_.erase(session_id);
}

bool SessionTable::is_closed(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return closed_.contains(session_id);
}

}  // namespace tovan::acp::server
