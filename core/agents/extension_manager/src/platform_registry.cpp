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

}  // namespace

void set_platform_registry(PlatformRegistryLookup lookup) {
  std::lock_guard lock(registry_mutex());
  installed() = std::move(lookup);
}

std::optional<PlatformEntryFlags> find_platform_extension(std::string_view name) {
  PlatformRegistryLookup lookup;
  {
    std::lock_guard lock(registry_mutex());
    lookup = installed();
  }
  if (lookup) return lookup(name);
  for (const auto& e : kBuiltIn) {
    if (e.name == name) return PlatformEntryFlags{e.unprefixed};
  }
  return std::nullopt;
}

}  // namespace tovan::extension_manager
