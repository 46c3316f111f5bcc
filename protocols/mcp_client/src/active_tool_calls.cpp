/*
 * Keeps, for each session, the ids of the tool calls now running, so that something the server
 * asks during a call can be tied to it. register_call adds an id and hands back a guard; releasing
 * the guard takes the id out again. One mutex covers the map.
 */
#include "tovan/mcp_client/active_tool_calls.hpp"

#include <algorithm>

namespace tovan::mcp_client {

void ActiveToolCalls::Guard::release() {
  if (auto map = std::move(map_)) {
    map->remove(session_, id_);
    map_.reset();
  }
}

ActiveToolCalls::Guard ActiveToolCalls::register_call(const std::string& session_id,
                                                      const std::string& tool_call_request_id) {
  {
    std::lock_guard lock(mutex_);
    calls_[session_id].push_back(tool_call_request_id);
  }
  Guard g;
  g.map_ = shared_from_this();
  g.session_ = session_id;
  g.id_ = tool_call_request_id;
  return g;
}

void ActiveToolCalls::remove(const std::string& session_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(session_id);
  if (it == calls_.end()) {
    return;
  }
  auto& list = it->second;
  // Takes out a single match, so an id registered twice stays listed until both guards are
  // released.
  if (auto pos = std::find(list.begin(), list.end(), id); pos != list.end()) {
    list.erase(pos);
  }
  if (list.empty()) {
    calls_.erase(it);
  }
}

std::vector<std::string> ActiveToolCalls::calls(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(session_id);
  return it == calls_.end() ? std::vector<std::string>{} : it->second;
}

bool ActiveToolCalls::has_session(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return calls_.contains(session_id);
}

}  // namespace tovan::mcp_client
