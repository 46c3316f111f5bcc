#pragma once
// What happens around one tool call the state machine answers: the "execute_tool" span
// and the hooks after it. The call itself runs in the agent's ToolCallBatch
// (tool_call_run.hpp), with the policy and before-hooks of tool_dispatch.hpp.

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

namespace tovan::agent_state_machine {

using ToolOutcome = conversation::ToolResult<conversation::CallToolResult>;

// error.type values of the "execute_tool" span besides the policy hooks' (tool_dispatch.hpp).
inline constexpr std::string_view kToolExecutionError = "tool_execution_error";
inline constexpr std::string_view kToolError = "tool_error";
inline constexpr std::string_view kToolNotAvailable = "tool_not_available";
inline constexpr std::string_view kFinalOutputNotDefined = "final_output_not_defined";

// Whether a call's span may carry its arguments when message-content capture is on; the
// calls the state machine answers itself (skills, final output) never show them.
enum class CallContent { traced, untraced };

// "execute_tool" (INFO, target "tovan::state_machine"): operation name, tool name and call
// id, arguments / result / error.type left empty, session id. Traced arguments are
// recorded at once when message-content capture is on.
[[nodiscard]] log::Span execute_tool_span(const log::Context& parent, const agent::ToolCallSubject& call,
                                          CallContent content = CallContent::traced);
void record_error_type(log::Span& span, std::string_view error_type);

// PostToolUse, or PostToolUseFailure for an error or an is_error result, then after a
// success the shell or file-edit after-event; answers which of the first two it was.
async::Task<agent::HookEvent> emit_post_tool_hooks(std::shared_ptr<agent::AgentHooks> hooks, agent::ToolCallSubject call,
                                            const ToolOutcome& result);

}  // namespace tovan::agent_state_machine
