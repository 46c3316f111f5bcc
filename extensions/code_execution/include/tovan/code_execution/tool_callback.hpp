#pragma once
// A script's call of one registered function, carried out as an ordinary tool call of
// the agent through its extension manager. What the script receives is the JSON of the
// texts meant for the model, or an error text.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/code_mode/callback_registry.hpp>
#include <tovan/mcp_client/tool_call_context.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::extension_manager {
class ExtensionManager;
}

namespace tovan::code_execution {

using CallbackOutcome = std::expected<Json, std::string>;

// "<code>: <message>", then "(<data as compact JSON>)" when the error has data.
[[nodiscard]] std::string error_object_text(const mcp::ErrorObject& error);

// The text items for the model (no audience, or one naming the assistant) joined by
// line feeds, as JSON when they parse, else as one JSON string. The error flag is not
// looked at.
[[nodiscard]] Json callback_value(const mcp::CallToolResult& result);

// Runs on the agent's runtime: dispatch, await, and the value above; "Dispatch error: "
// or "Tool error: " on failure.
async::Task<CallbackOutcome> run_callback_tool_call(std::shared_ptr<extension_manager::ExtensionManager> manager,
                                                    mcp_client::ToolCallContext context, mcp::CallToolParams request,
                                                    async::CancellationToken token);

// The callback of one function for one script run. Invoked on the run's thread, each call
// spawns its own task on the agent's executor and reports through `done` from there;
// a task that ends without an answer reports "Callback task failed: ...".
[[nodiscard]] code_mode::ToolCallback make_tool_callback(async::Executor agent_executor,
                                                         mcp_client::ToolCallContext context, std::string tool_name,
                                                         std::shared_ptr<extension_manager::ExtensionManager> manager,
                                                         async::CancellationToken token);

}  // namespace tovan::code_execution
