#pragma once
// The user's answer to one tool confirmation as it is handed to a waiting tool call or
// to a provider that asks for permissions itself.

#include <cstdint>
#include <string_view>

#include "tovan/conversation/message.hpp"

namespace tovan::tool_pipeline {

using conversation::Permission;

// Who gave the answer. Answers from a front end are always Tool.
enum class ConfirmationOrigin : std::uint8_t { Extension, Tool };

struct PermissionConfirmation {
  ConfirmationOrigin origin = ConfirmationOrigin::Tool;
  Permission permission = Permission::AllowOnce;

  friend bool operator==(const PermissionConfirmation&, const PermissionConfirmation&) = default;
};

// "AlwaysAllow", "AllowOnce", "Cancel", "DenyOnce", "AlwaysDeny".
[[nodiscard]] std::string_view permission_log_name(Permission permission);
// AlwaysAllow and AllowOnce let the call run.
[[nodiscard]] bool permission_allows(Permission permission);

}  // namespace tovan::tool_pipeline
