#pragma once
// The user's answer to one tool confirmation as it is handed to whoever waits for it: a
// tool call of the agent, or a provider that runs its own tools and asks for permission
// itself.

#include <cstdint>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// Who gave the answer. Answers from a front end are always Tool.
enum class ConfirmationOrigin : std::uint8_t { Extension, Tool };

struct PermissionConfirmation {
  ConfirmationOrigin origin = ConfirmationOrigin::Tool;
  Permission permission = Permission::AllowOnce;

  friend bool operator==(const PermissionConfirmation&, const PermissionConfirmation&) = default;
};

}  // namespace tovan::conversation
