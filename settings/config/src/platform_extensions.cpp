/*
 * Keeps two process-wide lists behind one mutex; they are replaced whole and read as copies.
 * Replacing the extension list also bumps a counter, so comparing two readings of it shows whether
 * a copy taken earlier may be out of date.
 */
#include "tovan/config/platform_extensions.hpp"

#include <atomic>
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

std::atomic<std::uint64_t> generation{0};

std::vector<std::string>& without_client() {
  static std::vector<std::string> keys;
  return keys;
}

}  // namespace

void set_platform_extensions(std::vector<PlatformExtensionInfo> defs) {
  std::lock_guard lock(registry_mutex());
  registry() = std::move(defs);
  // Bumped after the list is replaced and before the lock is released, so whoever sees the new
  // number and then asks for the list gets at least that list.
  generation.fetch_add(1);
}

std::vector<PlatformExtensionInfo> platform_extensions() {
  std::lock_guard lock(registry_mutex());
  return registry();
}

std::uint64_t platform_extensions_generation() { return generation.load(); }

void set_platform_extensions_without_client(std::vector<std::string> keys) {
  std::lock_guard lock(registry_mutex());
  without_client() = std::move(keys);
}

std::vector<std::string> platform_extensions_without_client() {
  std::lock_guard lock(registry_mutex());
  return without_client();
}

}  // namespace tovan::config
