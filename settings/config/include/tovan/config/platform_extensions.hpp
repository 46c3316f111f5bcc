#pragma once
// What the store needs to know of the extensions built into the program: the registry
// of platform extensions lives above this library and hands its definitions down.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovan::config {

struct PlatformExtensionInfo {
  std::string key;  // the registry key, used as the key in `extensions`
  std::string name;
  std::string display_name;
  std::string description;
  bool default_enabled = false;
  // Kept out of the lists that offer extensions to the model and to editors.
  bool hidden = false;
  bool operator==(const PlatformExtensionInfo&) const = default;
};

using PlatformExtensionSource = std::function<std::vector<PlatformExtensionInfo>()>;

// The process-wide list, set by the registry at start-up (empty until then).
void set_platform_extensions(std::vector<PlatformExtensionInfo> defs);
[[nodiscard]] std::vector<PlatformExtensionInfo> platform_extensions();
// Changes on every set_platform_extensions, so that a reader can tell the list is the one
// it saw without copying it.
[[nodiscard]] std::uint64_t platform_extensions_generation();

// Registry keys whose extension this program has no client for. The store fills in no
// default for them, but keeps an entry the user wrote, so that starting it can fail
// with its name instead of the entry vanishing.
void set_platform_extensions_without_client(std::vector<std::string> keys);
[[nodiscard]] std::vector<std::string> platform_extensions_without_client();

}  // namespace tovan::config
