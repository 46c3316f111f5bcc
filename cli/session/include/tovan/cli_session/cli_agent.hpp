#pragma once
// The agent of a command-line session: the process-wide session and permission stores,
// the configured approval mode (auto when unreadable) and session-naming switch.

#include <memory>

#include <tovan/agent/agent.hpp>
#include <tovan/base/error.hpp>

namespace tovan::cli_session {

// Fails only when a process-wide store cannot be opened.
[[nodiscard]] Result<std::shared_ptr<agent::Agent>> create_cli_agent();

}  // namespace tovan::cli_session
