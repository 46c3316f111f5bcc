#pragma once
// What the extension manager needs of the platform-extension registry: whether a name is
// registered, and whether that extension's tools keep their own names. The registry
// installs its own look-up at start-up; until then the entries the program registers are
// answered from a built-in table.

#include <functional>
#include <optional>
#include <string_view>

namespace tovan::extension_manager {

struct PlatformEntryFlags {
  bool unprefixed_tools = false;
};

using PlatformRegistryLookup = std::function<std::optional<PlatformEntryFlags>(std::string_view name)>;

// Replaces the look-up of the process; an empty function restores the built-in table.
void set_platform_registry(PlatformRegistryLookup lookup);
// The entry of that exact name, or none.
[[nodiscard]] std::optional<PlatformEntryFlags> find_platform_extension(std::string_view name);

}  // namespace tovan::extension_manager
