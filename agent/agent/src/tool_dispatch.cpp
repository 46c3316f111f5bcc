/*
 * Handles what happens just before and during the dispatch of a tool call. run_policy_hooks may
 * refuse the call by returning an error, emit_before_tool_hooks only announces shell and read
 * calls, and dispatch_to_extension passes the call to the extension manager. ToolCallBatch::start
 * runs them in that order, so a refused call is neither announced nor dispatched.
 */
#include "tovan/agent/tool_dispatch.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent {
namespace {

HookContext tool_context(HookEvent event, const ToolCallSubject& call, std::string matcher) {
  auto context = HookContext::make(event, call.session_id);
  context.matcher_context = std::move(matcher);
  context.tool_name = call.tool_name;
  context.tool_input = call.arguments;
  context.working_dir = call.working_dir;
  return context;
}

}  // namespace

conversation::ErrorData to_error_data(const mcp::ErrorObject& error) {
  conversation::ErrorData out;
  out.code = error.code;
  out.message = error.message;
  out.data = error.data;
  return out;
}

async::Task<void> emit_before_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call) {
  if (!hooks) {
    co_return;
  }
  auto kind = tool_kind(call.tool_name);
  std::optional<std::string> subject;
  HookEvent event = HookEvent::BeforeShellExecution;
  if (kind == ToolKind::Shell) {
    subject = first_string_argument(call.arguments, {"command"});
  } else if (kind == ToolKind::Read) {
    subject = first_string_argument(call.arguments, {"path", "file", "file_path"});
    event = HookEvent::BeforeReadFile;
  } else {
    co_return;
  }
  // A shell or read call without a usable argument is not announced: a read with only {"path": ""}
  // leaves subject empty and fires nothing. The matching after-event in fire_post_tool_events
  // differs, as it fires even without a subject.
  if (!subject || !hooks->has_hooks(event)) {
    co_return;
  }
  HookContext context = tool_context(event, call, std::move(*subject));
  co_await hooks->emit(std::move(context));
}

// Returns nullopt when the call may go on, which includes having no hooks at all, and an error
// when a hook stops it. The caller must then answer the request with that error instead of
// dispatching.
async::Task<std::optional<conversation::ErrorData>> run_policy_hooks(std::shared_ptr<AgentHooks> hooks,
                                                                     ToolCallSubject call, log::Span span) {
  // The hook runner announces its decision to the PreToolUseResult hooks itself.
  if (!hooks || !hooks->has_hooks(HookEvent::PreToolUse)) {
    co_return std::nullopt;
  }
  auto context = HookContext::make(HookEvent::PreToolUse, call.session_id);
  // Policy hooks are matched on the tool name, whereas the before-events are matched on the
  // command or file path.
  context.matcher_context = call.tool_name;
  context.tool_name = call.tool_name;
  context.tool_input = call.arguments;
  context.tool_call_id = call.request_id;
  context.working_dir = call.working_dir;
  auto denial = co_await hooks->run_blocking(std::move(context));
  if (!denial) {
    co_return std::nullopt;
  }
  // Both kinds of refusal carry the same error code. A hook that denied and a hook that failed are
  // told apart by the message text and by error.type on the span.
  conversation::ErrorData refused;
  refused.code = conversation::kInternalError;
  std::string_view error_type = denial->hook_failed ? kHookFailed : kHookDenied;
  refused.message = denial->hook_failed ? hook_failure_denial_text(denial->blocked_by, denial->reason)
                                        : policy_denial_text(denial->blocked_by, denial->reason);
  span.record("error.type", error_type);
  // Inside the span, so the log tells which call was stopped and why.
  log::info(span.context(), kLogTarget, "Tool call stopped by policy hook",
            {{"tool", call.tool_name}, {"hook", denial->blocked_by}, {"error.type", error_type}});
  co_return refused;
}

async::Task<std::expected<extension_manager::DispatchedToolCall, mcp::ErrorObject>> dispatch_to_extension(
    extension_manager::ExtensionManager& extensions, mcp::CallToolParams call,
    extension_manager::ToolInvocationContext context, async::CancellationToken token, const log::Span& span) {
  // Copied because call is moved into the dispatch, and the closing log line still needs the name.
  const std::string tool = call.name;
  TOVAN_LOG_DEBUG_IN(span.context(), kLogTarget, fmt::format("WAITING_TOOL_START: {}", tool));
  auto dispatched =
      co_await extensions.dispatch_tool_call(std::move(call), std::move(context), std::move(token), std::nullopt, false);
  TOVAN_LOG_DEBUG_IN(span.context(), kLogTarget, fmt::format("WAITING_TOOL_END: {}", tool));
  co_return dispatched;
}

}  // namespace tovan::agent
