/*
 * Resolves an extension name to its flags and client factory, either through a lookup function
 * installed at run time or through a fixed table with one factory slot per entry. An installed
 * lookup takes over for every name, so the table is then ignored. The lookup and the slots are
 * process-wide and are touched only under one mutex.
 */
#include "tovan/extension_manager/platform_registry.hpp"

#include <array>
#include <mutex>
#include <utility>

namespace tovan::extension_manager {

namespace {

struct Entry {
  std::string_view name;
  bool unprefixed;
};

constexpr std::array<Entry, 13> kBuiltIn = {{
    {"analyze", true},        {"summon", true},     {"code_execution", true}, {"developer", true},
    {"skills", true},         {"todo", false},      {"apps", false},          {"chatrecall", false},
    {"extensionmanager", false}, {"scheduler", false}, {"summarize", false}, {"orchestrator", false},
    {"tom", false},
}};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

PlatformRegistryLookup& installed() {
  static PlatformRegistryLookup lookup;
  return lookup;
}

// Under registry_mutex(), one slot per table entry.
std::array<PlatformClientFactory, kBuiltIn.size()>& factories() {
  static std::array<PlatformClientFactory, kBuiltIn.size()> slots;
  return slots;
}

std::optional<std::size_t> table_index(std::string_view name) {
  for (std::size_t i = 0; i < kBuiltIn.size(); ++i) {
    if (kBuiltIn[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

void set_platform_registry(PlatformRegistryLookup lookup) {
  std::lock_guard lock(registry_mutex());
  installed() = std::move(lookup);
}

bool install_platform_client_factory(std::string_view name, PlatformClientFactory factory) {
  auto index = table_index(name);
  // The table is constant, so the name is checked without the lock; an unknown name leaves every
  // slot as it was.
  if (!index) return false;
  std::lock_guard lock(registry_mutex());
  factories()[*index] = std::move(factory);
  return true;
}

std::optional<PlatformEntryFlags> find_platform_extension(std::string_view name) {
  PlatformRegistryLookup lookup;
  PlatformClientFactory factory;
  auto index = table_index(name);
  {
    // Copied out under the lock and called after it is released, because a lookup that came back
    // into this registry would otherwise deadlock on the mutex.
    std::lock_guard lock(registry_mutex());
    lookup = installed();
    if (!lookup && index) factory = factories()[*index];
  }
  if (lookup) return lookup(name);
  if (!index) return std::nullopt;
  // A known name without an installed factory still yields its flags, with an empty slot as the
  // factory.
  return PlatformEntryFlags{kBuiltIn[*index].unprefixed, std::move(factory)};
}

}  // namespace tovan::extension_manager
