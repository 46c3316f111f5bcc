/*
 * Converts permission levels to text names and back. Both directions use the same three strings,
 * so a name from level_name parses to its own level; an unknown name gives nullopt.
 */
#include "tovan/permission/permission_level.hpp"

namespace tovan::permission {

std::string_view level_name(PermissionLevel level) {
  switch (level) {
    case PermissionLevel::AlwaysAllow: return "always_allow";
    case PermissionLevel::AskBefore: return "ask_before";
    case PermissionLevel::NeverAllow: return "never_allow";
  }
  return "ask_before";
}

std::optional<PermissionLevel> parse_level(std::string_view name) {
  if (name == "always_allow") return PermissionLevel::AlwaysAllow;
  if (name == "ask_before") return PermissionLevel::AskBefore;
  if (name == "never_allow") return PermissionLevel::NeverAllow;
  return std::nullopt;
}

}  // namespace tovan::permission
