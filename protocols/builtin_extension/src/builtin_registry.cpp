/*
 * Keeps one table of start functions for the whole process behind a shared mutex: registering and
 * clearing lock it exclusively, look-ups share it.
 */
#include "tovan/builtin_extension/builtin_registry.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tovan::builtin_extension {

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, SpawnServerFn, std::less<>> servers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_builtin_extension(std::string name, SpawnServerFn spawn) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // A name registered twice keeps the later function.
  r.servers.insert_or_assign(std::move(name), std::move(spawn));
}

void clear_builtin_extensions() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.servers.clear();
}

std::optional<SpawnServerFn> get_builtin_extension(std::string_view name) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.servers.find(name);
  if (it == r.servers.end()) {
    return std::nullopt;
  }
  // The copy is made under the lock, so it stays usable after a clear.
  return it->second;
}

}  // namespace tovan::builtin_extension
