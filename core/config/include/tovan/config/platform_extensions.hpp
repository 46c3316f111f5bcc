#pragma once
// What the store needs to know of the extensions built into the program: the registry
// of platform extensions lives above this library and hands its definitions down.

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
};

using PlatformExtensionSource = std::function<std::vector<PlatformExtensionInfo>()>;

// The process-wide list, set by the registry at start-up (empty until then).
void set_platform_extensions(std::vector<PlatformExtensionInfo> defs);
[[nodiscard]] std::vector<PlatformExtensionInfo> platform_extensions();

}  // namespace tovan::config
