/*
 * Surrounds a tool call with its hooks, its tracing span and its completion step. The before hooks
 * cover shell and read tools only, while the post hooks take their events from the tool kind and
 * whether the call failed. Both future builders, for a result already at hand and for one still
 * running, end in Agent::complete_tool_call with the same completion record. That record takes
 * over the span, the hooks and the call's fields.
 */
#include "tovan/agent_state_machine/tool_call_hooks.hpp"

#include <tovan/agent/agent.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent/tool_post_events.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent::state_machine {
namespace {

// The matcher is the text that hooks are matched on: the command for a shell call, the path for a
// read.
HookContext tool_context(HookEvent event, const ToolCallSubject& call, std::string matcher) {
  auto context = HookContext::make(event, call.session_id);
  context.matcher_context = std::move(matcher);
  context.tool_name = call.tool_name;
  context.tool_input = call.arguments;
  context.working_dir = call.working_dir;
  return context;
}

// Two kinds of failure count: an outcome without a result, and a result flagged as an error. A
// result that leaves the flag unset is a success.
bool failed(const ToolOutcome& result) { return !result || result->is_error.value_or(false); }

}  // namespace

log::Span execute_tool_span(const log::Context& parent, const ToolCallSubject& call) {
  // Fields set to log::empty are declared now and filled in later, such as error.type through
  // record_error_type.
  auto span = TOVAN_SPAN_IN(parent, log::Level::info, kStateMachineTarget, "execute_tool",
                            {"gen_ai.operation.name", "execute_tool"}, {"gen_ai.tool.name", call.tool_name},
                            {"gen_ai.tool.call.id", call.request_id}, {"gen_ai.tool.call.arguments", log::empty},
                            {"gen_ai.tool.call.result", log::empty}, {"error.type", log::empty},
                            {"session.id", call.session_id});
  // Arguments can hold message content, so they are recorded only when capturing is enabled; the
  // span test avoids serializing JSON for a disabled span. A call without arguments is recorded as
  // an empty object.
  if (span.is_enabled() && capture_message_content_enabled()) {
    span.record("gen_ai.tool.call.arguments",
                conversation::compact_json(call.arguments.value_or(conversation::Json::object())));
  }
  return span;
}

void record_error_type(log::Span& span, std::string_view error_type) { span.record("error.type", error_type); }

conversation::ErrorData to_error_data(const mcp::ErrorObject& error) {
  conversation::ErrorData out;
  out.code = error.code;
  out.message = error.message;
  out.data = error.data;
  return out;
}

// Hooks and call are taken by value, so the coroutine frame owns them across the suspension in
// emit.
async::Task<void> emit_before_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call) {
  if (!hooks) {
    co_return;
  }
  auto kind = tool_kind(call.tool_name);
  std::optional<std::string> subject;
  // Only the shell branch keeps this initial value; the read branch replaces it and other kinds
  // return before it is used.
  HookEvent event = HookEvent::BeforeShellExecution;
  if (kind == ToolKind::Shell) {
    subject = first_string_argument(call.arguments, {"command"});
  } else if (kind == ToolKind::Read) {
    subject = first_string_argument(call.arguments, {"path", "file", "file_path"});
    event = HookEvent::BeforeReadFile;
  } else {
    co_return;
  }
  // Without a command or path there is nothing to match on, so no event is sent.
  if (!subject || !hooks->has_hooks(event)) {
    co_return;
  }
  co_await hooks->emit(tool_context(event, call, std::move(*subject)));
}

// The result is held by reference, so the caller must keep it alive until the task has read it;
// hooks and call are owned by the task.
async::Task<HookEvent> emit_post_tool_hooks(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call,
                                            const ToolOutcome& result) {
  const bool failure = failed(result);
  // Read the kind before the initializer below moves tool_name away. completion_of relies on the
  // same order.
  const auto kind = tool_kind(call.tool_name);
  PostToolEvents events{std::move(hooks),         std::move(call.session_id), std::move(call.working_dir),
                        std::move(call.tool_name), std::move(call.request_id), std::move(call.arguments),
                        kind};
  co_return co_await fire_post_tool_events(std::move(events), failure);
}

namespace {

ToolCallCompletion completion_of(std::shared_ptr<AgentHooks> hooks, ToolCallSubject call, log::Span span) {
  const auto kind = tool_kind(call.tool_name);
  return ToolCallCompletion{std::move(span),          capture_message_content_enabled(),
                            std::move(call.request_id), std::move(call.tool_name),
                            std::move(call.arguments),  kind,
                            std::move(call.session_id), std::move(call.working_dir),
                            std::move(hooks)};
}

// Brings the extension manager's outcome into the ToolOutcome form, turning its error into
// ErrorData, so that both future builders hand the same type to the completion step.
async::Task<ToolOutcome> converted(async::Task<extension_manager::ToolCallOutcome> result) {
  extension_manager::ToolCallOutcome outcome = co_await std::move(result);
  co_return outcome ? to_tool_result(*outcome) : ToolOutcome(std::unexpected(to_error_data(outcome.error())));
}

}  // namespace

// For a call settled without running, the result is wrapped as a finished outcome, so it passes
// through the same completion as a real call.
async::Task<ToolOutcome> ready_tool_call_future(ToolOutcome result, std::shared_ptr<AgentHooks> hooks,
                                                ToolCallSubject call, log::Span span) {
  return Agent::complete_tool_call(ready_outcome(std::move(result)),
                                   completion_of(std::move(hooks), std::move(call), std::move(span)));
}

async::Task<ToolOutcome> tool_call_future(async::Task<extension_manager::ToolCallOutcome> result,
                                          std::shared_ptr<AgentHooks> hooks, ToolCallSubject call, log::Span span) {
  return Agent::complete_tool_call(converted(std::move(result)),
                                   completion_of(std::move(hooks), std::move(call), std::move(span)));
}

}  // namespace tovan::agent::state_machine
