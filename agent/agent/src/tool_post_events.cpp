/*
 * Fires the hooks that follow a finished tool call: first the event for its success or failure,
 * then, for a successful shell or edit call, a second one about the command or file. Each emit is
 * awaited, so the two keep that order. The returned event is the outcome event on every path, even
 * without hooks.
 */
#include "tovan/agent/tool_post_events.hpp"

namespace tovan::agent {

async::Task<HookEvent> fire_post_tool_events(PostToolEvents e, bool failed) {
  HookEvent outcome_event = failed ? HookEvent::PostToolUseFailure : HookEvent::PostToolUse;
  // The raw pointer stays valid across the awaits because e, held by value in the coroutine, keeps
  // its shared owner.
  AgentHooks* hooks = e.hooks.get();
  if (!hooks) {
    co_return outcome_event;
  }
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
    co_return outcome_event;
  }
  // Reads and other tools have no after-event.
  std::optional<std::string> subject;
  HookEvent after = HookEvent::AfterShellExecution;
  if (e.kind == ToolKind::Shell) {
    subject = first_string_argument(e.arguments, {"command"});
  } else if (e.kind == ToolKind::Edit) {
    subject = first_string_argument(e.arguments, {"path", "file", "file_path"});
    after = HookEvent::AfterFileEdit;
  } else {
    co_return outcome_event;
  }
  // Without the argument the event still fires, with no matcher text: only rules
  // without a matcher hear it.
  if (hooks->has_hooks(after)) {
    auto context = HookContext::make(after, e.session_id);
    context.matcher_context = std::move(subject);
    context.tool_name = e.tool_name;
    context.tool_input = e.arguments;
    context.working_dir = e.working_dir;
    co_await hooks->emit(std::move(context));
  }
  co_return outcome_event;
}

}  // namespace tovan::agent
