#pragma once
// What happens around one tool call the state machine answers: the "execute_tool" span,
// the shell and file hooks before it (the policy hooks are the agent's, tool_dispatch.hpp),
// and the future that awaits the result, keeps oversized output out of the conversation,
// records the outcome on the span and fires the hooks after it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/tool_dispatch.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/extension_manager/tool_call.hpp>
#include <tovan/log/context.hpp>

namespace tovan::agent::state_machine {

using ToolOutcome = conversation::ToolResult<conversation::CallToolResult>;

inline constexpr std::string_view kStateMachineTarget = "tovan::state_machine";

// error.type values of the "execute_tool" span besides the policy hooks' (tool_dispatch.hpp).
inline constexpr std::string_view kToolExecutionError = "tool_execution_error";
inline constexpr std::string_view kToolError = "tool_error";
inline constexpr std::string_view kToolNotAvailable = "tool_not_available";
inline constexpr std::string_view kFinalOutputNotDefined = "final_output_not_defined";

// "execute_tool" (INFO, target "tovan::state_machine"): operation name, tool name and call
// id, arguments / result / error.type left empty, session id. The arguments are recorded
// at once when message-content capture is on.
[[nodiscard]] log::Span execute_tool_span(const log::Context& parent, const ToolCallSubject& call);
void record_error_type(log::Span& span, std::string_view error_type);

// BeforeShellExecution (the command) or BeforeReadFile (the path), when the tool is such
// a tool and the argument is there; completes once the hooks have run.
async::Task<void> emit_before_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call);
// PostToolUse, or PostToolUseFailure for an error or an is_error result, then after a
// success the shell or file-edit after-event; answers which of the first two it was.
async::Task<HookEvent> emit_post_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call,
                                            const ToolOutcome& result);

// An extension's error object as a tool result's error.
[[nodiscard]] conversation::ErrorData to_error_data(const mcp::ErrorObject& error);

// A dispatched call's work handed to the agent's completion step (Agent::complete_tool_call):
// oversized text goes to a file, result and error.type are recorded on `span`, the
// post-call hooks fire; yields the shortened result.
async::Task<ToolOutcome> tool_call_future(async::Task<extension_manager::ToolCallOutcome> result,
                                          std::shared_ptr<AgentHooks> hooks, ToolCallSubject call, log::Span span);
// The same for a result that is ready already (a refused dispatch).
async::Task<ToolOutcome> ready_tool_call_future(ToolOutcome result, std::shared_ptr<AgentHooks> hooks,
                                                ToolCallSubject call, log::Span span);

}  // namespace tovan::agent::state_machine
