#include "shared_tool_lists.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <tovan/json/value_ops.hpp>

namespace tovan::extension_manager {

namespace {

using Tools = std::vector<mcp::Tool>;

struct SharedListEntry {
  std::size_t hash = 0;
  const Tools* list = nullptr;
  std::weak_ptr<const Tools> weak;
};

// Few lists live at once (one for each set of extensions in use), so a plain table.
struct SharedListTable {
  std::mutex mutex;
  std::vector<SharedListEntry> entries;
  std::uint64_t generation = 0;  // bumped by every list put in
};

// Never destroyed: a list may be let go after the program's statics are gone.
SharedListTable& shared_list_table() {
  static auto* shared = new SharedListTable();
  return *shared;
}

std::size_t hash_of_tools(const Tools& tools) {
  std::size_t hash = tools.size();
  const auto mix = [&hash](std::size_t part) { hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  for (const auto& tool : tools) {
    mix(std::hash<std::string>{}(tool.name));
    mix(std::hash<Json>{}(tool.value));
  }
  return hash;
}

bool same_tools(const Tools& a, const Tools& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].description != b[i].description ||
        !json::strict_equal(a[i].input_schema, b[i].input_schema) || !json::strict_equal(a[i].value, b[i].value)) {
      return false;
    }
  }
  return true;
}

void forget_list(const Tools* gone) {
  std::lock_guard lock(shared_list_table().mutex);
  std::erase_if(shared_list_table().entries, [gone](const SharedListEntry& e) { return e.list == gone; });
}

// The live lists of this hash, and the table's generation when they were taken. The
// lists are compared outside the lock: letting one go may end it, which takes the lock.
std::vector<ToolList> lists_of_hash(std::size_t hash, std::uint64_t& generation) {
  std::vector<ToolList> out;
  std::lock_guard lock(shared_list_table().mutex);
  generation = shared_list_table().generation;
  for (const auto& entry : shared_list_table().entries) {
    if (entry.hash != hash) continue;
    if (auto live = entry.weak.lock()) out.push_back(std::move(live));
  }
  return out;
}

}  // namespace

ToolList share_tool_list(Tools tools) {
  const std::size_t hash = hash_of_tools(tools);
  while (true) {
    std::uint64_t seen = 0;
    {
      auto found = lists_of_hash(hash, seen);
      for (auto& list : found) {
        if (same_tools(*list, tools)) return std::move(list);
      }
    }
    std::lock_guard lock(shared_list_table().mutex);
    // Another listing put a list in meanwhile, perhaps this one: look again.
    if (shared_list_table().generation != seen) continue;
    auto* made = new Tools(std::move(tools));
    ToolList list(made, [](const Tools* gone) {
      forget_list(gone);
      delete gone;
    });
    shared_list_table().entries.push_back(SharedListEntry{hash, made, list});
    ++shared_list_table().generation;
    return list;
  }
}

std::size_t shared_tool_list_count() {
  std::lock_guard lock(shared_list_table().mutex);
  return shared_list_table().entries.size();
}

}  // namespace tovan::extension_manager
