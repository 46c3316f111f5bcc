#pragma once
// The stored per-tool permission, and the names it has in permission.yaml.

#include <optional>
#include <string_view>

namespace tovan::permission {

enum class PermissionLevel { AlwaysAllow, AskBefore, NeverAllow };

// "always_allow", "ask_before", "never_allow".
[[nodiscard]] std::string_view level_name(PermissionLevel level);
[[nodiscard]] std::optional<PermissionLevel> parse_level(std::string_view name);

}  // namespace tovan::permission
