#pragma once
// The extensions enabled in a session, kept in the session's extension data under
// "enabled_extensions.v0" as {"extensions": [ExtensionConfig, ...]} so a resumed session
// can start them again.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/extension/extension_config.hpp"

namespace tovan::extension {

// Per-session state of extensions, keyed "<state name>.<version>".
using ExtensionData = std::map<std::string, Json, std::less<>>;

inline constexpr std::string_view kExtensionStateVersion = "v0";

// The value stored under "<name>.v0", or null.
[[nodiscard]] const Json* get_extension_state(const ExtensionData& data, std::string_view name);

struct EnabledExtensionsState {
  static constexpr std::string_view kName = "enabled_extensions";

  std::vector<ExtensionConfig> extensions;

  // {"extensions": [...]} (other keys ignored) or [[...]]; the "type" tags must be text.
  static json::Result<EnabledExtensionsState> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;

  // None for a missing or undecodable entry. Platform entries whose key the registry
  // lacks (`is_platform_extension`) are dropped; the others keep their order.
  [[nodiscard]] static std::optional<EnabledExtensionsState> from_extension_data(
      const ExtensionData& data, const std::function<bool(std::string_view key)>& is_platform_extension);
  // Replaces the stored state. Encoding cannot fail, so neither can this.
  static void to_extension_data(const std::vector<ExtensionConfig>& extensions, ExtensionData& data);
};

}  // namespace tovan::extension
