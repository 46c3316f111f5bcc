#pragma once
// The orchestrator's tool definitions as the model sees them, and the tools' bodies.

#include <optional>
#include <string>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/mcp_client/tool_call_context.hpp>
#include <tovan/mcp/records.hpp>

#include "orchestrator_support.hpp"

namespace tovan::agent {
class ExecutionManager;
}

namespace tovan::platform_extensions::orchestrator {

// In listing order; `start_agent` only when `may_start` is true.
[[nodiscard]] std::vector<mcp::Tool> tool_definitions(bool may_start);

// The process's agent manager, or "Failed to get agent manager: {}".
[[nodiscard]] Outcome<std::shared_ptr<agent::ExecutionManager>> agent_manager();

using Arguments = std::optional<Json>;
using Context = extension_manager::PlatformExtensionContext;

async::Task<Outcome<std::string>> list_sessions(const Context& ctx, Arguments arguments);
async::Task<Outcome<std::string>> view_session(const Context& ctx, std::string caller_session_id, Arguments arguments);
async::Task<Outcome<std::string>> start_agent(const Context& ctx, std::string caller_session_id, Arguments arguments);
async::Task<Outcome<std::string>> send_message(const Context& ctx, std::string caller_session_id, Arguments arguments,
                                               async::CancellationToken call_cancel);
async::Task<Outcome<std::string>> interrupt_agent(const Context& ctx, Arguments arguments);

}  // namespace tovan::platform_extensions::orchestrator
