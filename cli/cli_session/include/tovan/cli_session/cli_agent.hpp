#pragma once
// The agent of a command-line session: the process-wide session and permission stores,
// the configured approval mode (auto when unreadable) and session-naming switch.

#include <cstdint>
#include <memory>
#include <optional>

#include <tovan/agent/agent.hpp>
#include <tovan/base/error.hpp>

namespace tovan::cli_session {

// Fails only when a process-wide store cannot be opened. `max_tool_repetitions` limits
// identical tool calls in a row; none: no limit.
[[nodiscard]] Result<std::shared_ptr<agent::Agent>> create_cli_agent(
    std::optional<std::uint32_t> max_tool_repetitions = std::nullopt);

}  // namespace tovan::cli_session
