/*
 * Keeps the process-wide list of platform extensions behind one mutex; setting replaces it whole.
 */
#include "tovan/config/platform_extensions.hpp"

#include <mutex>

namespace tovan::config {

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::vector<PlatformExtensionInfo>& registry() {
  static std::vector<PlatformExtensionInfo> defs;
  return defs;
}

}  // namespace

void set_platform_extensions(std::vector<PlatformExtensionInfo> defs) {
  std::lock_guard lock(registry_mutex());
  registry() = std::move(defs);
}

std::vector<PlatformExtensionInfo> platform_extensions() {
  std::lock_guard lock(registry_mutex());
  // The copy is made while the lock is held, so callers never share the vector.
  return registry();
}

}  // namespace tovan::config
