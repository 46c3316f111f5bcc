#include "shared_turn_tools.hpp"

#include <map>
#include <mutex>
#include <tuple>

namespace tovan::agent {
namespace {

using Key = std::tuple<const void*, bool, bool>;

struct Entry {
  std::weak_ptr<const std::vector<mcp::Tool>> listed;
  std::weak_ptr<const TurnTools> shaped;
};

struct Table {
  std::mutex mutex;
  std::map<Key, Entry> entries;
  std::size_t sweep_at = 16;
};

Table& table() {
  static Table* instance = new Table();  // never destroyed: turns may end during exit
  return *instance;
}

// The live result under `key` for `listed`; an address reused by a new list finds nothing.
TurnToolsPtr live(Table& t, const Key& key, const extension_manager::ToolList& listed) {
  auto it = t.entries.find(key);
  if (it == t.entries.end() || it->second.listed.lock() != listed) {
    return nullptr;
  }
  return it->second.shaped.lock();
}

void sweep(Table& t) {
  if (t.entries.size() < t.sweep_at) {
    return;
  }
  std::erase_if(t.entries, [](const auto& e) { return e.second.listed.expired() || e.second.shaped.expired(); });
  t.sweep_at = std::max<std::size_t>(16, 2 * t.entries.size());
}

}  // namespace

Result<TurnToolsPtr> shared_turn_tools(const extension_manager::ToolList& listed, TurnShaping shaping,
                                       const std::function<Result<TurnToolsPtr>()>& build) {
  if (!shaping.code_execution) {
    shaping.sidecar = false;
  }
  const Key key{listed.get(), shaping.code_execution, shaping.sidecar};
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    if (auto found = live(t, key, listed)) {
      return found;
    }
  }
  // Built outside the lock: another thread's equal result, if it came first, wins.
  auto built = build();
  if (!built) {
    return built;
  }
  std::lock_guard lock(t.mutex);
  if (auto found = live(t, key, listed)) {
    return found;
  }
  sweep(t);
  t.entries[key] = Entry{listed, *built};
  return built;
}

}  // namespace tovan::agent
