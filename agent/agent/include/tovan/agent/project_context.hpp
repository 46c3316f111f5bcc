#pragma once
// What the system prompt says about the session's project, on the reply loop and the
// state machine alike.

#include <optional>
#include <string>

namespace tovan::agent {

// "# Project: <name>", then the project's description and its notes when they are not
// empty, joined by blank lines; none without a project or when it cannot be loaded.
[[nodiscard]] std::optional<std::string> project_context(const std::optional<std::string>& project_id);

}  // namespace tovan::agent
