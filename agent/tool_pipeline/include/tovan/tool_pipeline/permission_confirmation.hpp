#pragma once
// The user's answer to one tool confirmation, under the tool pipeline's names, and how
// the pipeline reads a permission.

#include <string_view>

#include "tovan/conversation/message.hpp"
#include "tovan/conversation/permission_confirmation.hpp"

namespace tovan::tool_pipeline {

using conversation::ConfirmationOrigin;
using conversation::Permission;
using conversation::PermissionConfirmation;

// "AlwaysAllow", "AllowOnce", "Cancel", "DenyOnce", "AlwaysDeny".
[[nodiscard]] std::string_view permission_log_name(Permission permission);
// AlwaysAllow and AllowOnce let the call run.
[[nodiscard]] bool permission_allows(Permission permission);

}  // namespace tovan::tool_pipeline
