/*
 * Tells the agent's hooks how a tool call ended, after the call has finished and before its caller
 * sees the outcome. with_post_tool_events awaits the call, judges success, and hands its copied
 * event data to fire_post_tool_events, which awaits each emit in turn.
 */
#include "tool_post_events.hpp"

namespace tovan::agent {

async::Task<void> fire_post_tool_events(PostToolEvents e, bool failed) {
  // A plain pointer is enough here: e lives in the coroutine frame and its shared_ptr keeps the
  // agent alive across the awaits below.
  AgentHooks* hooks = e.agent->hooks();
  if (!hooks) {
    co_return;
  }
  HookEvent outcome_event = failed ? HookEvent::PostToolUseFailure : HookEvent::PostToolUse;
  if (hooks->has_hooks(outcome_event)) {
    auto context = HookContext::make(outcome_event, e.session_id);
    context.matcher_context = e.tool_name;
    context.tool_name = e.tool_name;
    context.tool_input = e.arguments;
    context.tool_call_id = e.request_id;
    context.working_dir = e.working_dir;
    co_await hooks->emit(std::move(context));
  }
  if (failed) {
    co_return;
  }
  // Reads have no after-event.
  std::optional<std::string> subject;
  HookEvent after = HookEvent::AfterShellExecution;
  if (e.kind == ToolKind::Shell) {
    subject = first_string_argument(e.arguments, {"command"});
  } else if (e.kind == ToolKind::Edit) {
    subject = first_string_argument(e.arguments, {"path", "file", "file_path"});
    after = HookEvent::AfterFileEdit;
  }
  if (subject && hooks->has_hooks(after)) {
    auto context = HookContext::make(after, e.session_id);
    // After-events are matched on the command or file path, not on the tool name as in the outcome
    // event above.
    context.matcher_context = std::move(*subject);
    context.tool_name = e.tool_name;
    context.tool_input = e.arguments;
    context.working_dir = e.working_dir;
    co_await hooks->emit(std::move(context));
  }
}

async::Task<extension_manager::ToolCallOutcome> with_post_tool_events(
    PostToolEvents events, async::Task<extension_manager::ToolCallOutcome> result) {
  extension_manager::ToolCallOutcome outcome = co_await std::move(result);
  // An outcome can fail in two ways: the call itself gave an error, or it returned a result
  // flagged is_error. An unset flag counts as success.
  bool failed = !outcome || outcome->is_error.value_or(false);
  co_await fire_post_tool_events(std::move(events), failed);
  co_return outcome;
}

}  // namespace tovan::agent
