#pragma once
// The start of one approved tool call, on the reply loop and the state machine alike:
// the policy hooks that may refuse it, with the refusal's kind on the call's span, the
// shell and file hooks before it, and the hand-over to the extension manager framed by
// two debug lines.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/context.hpp>

namespace tovan::agent {

// error.type of a call the policy hooks refused: a denial, or a hook that could not
// complete and blocks on failure.
inline constexpr std::string_view kHookDenied = "hook_denied";
inline constexpr std::string_view kHookFailed = "hook_failed";

// One call as its hooks see it; copies, so futures may outlive the caller's records.
struct ToolCallSubject {
  std::string session_id;
  std::string working_dir;
  std::string request_id;
  std::string tool_name;
  std::optional<conversation::Json> arguments;
};

// The PreToolUse decision: none lets the call go on; otherwise the call's result, an
// internal error (-32603) naming the refusing hook, with error.type recorded on `span`.
async::Task<std::optional<conversation::ErrorData>> run_policy_hooks(std::shared_ptr<AgentHooks> hooks,
                                                                     ToolCallSubject call, log::Span span);

// BeforeShellExecution (the command) or BeforeReadFile (the path), when the tool is such
// a tool and the argument is there; completes once the hooks have run.
async::Task<void> emit_before_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call);

// An extension's error object as a tool result's error.
[[nodiscard]] conversation::ErrorData to_error_data(const mcp::ErrorObject& error);

// ExtensionManager::dispatch_tool_call, between "WAITING_TOOL_START: <tool>" and
// "WAITING_TOOL_END: <tool>" (debug, inside `span`). The end line marks the hand-over,
// not the tool's end: its work runs in the returned future.
async::Task<std::expected<extension_manager::DispatchedToolCall, mcp::ErrorObject>> dispatch_to_extension(
    extension_manager::ExtensionManager& extensions, mcp::CallToolParams call,
    extension_manager::ToolInvocationContext context, async::CancellationToken token, const log::Span& span);

}  // namespace tovan::agent
