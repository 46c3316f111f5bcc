/*
 * Opens the tracing span for a tool call, records error types on it and fires the hooks that
 * follow a finished call. Callers open the span first, add an error type if one applies, and pass
 * the outcome to the post hooks at the end.
 */
#include "tovan/agent_state_machine/tool_call_hooks.hpp"

#include <tovan/agent/agent.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent/tool_post_events.hpp>
#include <tovan/agent_state_machine/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent_state_machine {
namespace {

// Covers both shapes of failure: an error value, and a result flagged as an error. A missing flag
// counts as success.
bool failed(const ToolOutcome& result) { return !result || result->is_error.value_or(false); }

}  // namespace

log::Span execute_tool_span(const log::Context& parent, const agent::ToolCallSubject& call, CallContent content) {
  auto span = TOVAN_SPAN_IN(parent, log::Level::info, kLogTarget, "execute_tool",
                            {"gen_ai.operation.name", "execute_tool"}, {"gen_ai.tool.name", call.tool_name},
                            {"gen_ai.tool.call.id", call.request_id}, {"gen_ai.tool.call.arguments", log::empty},
                            {"gen_ai.tool.call.result", log::empty}, {"error.type", log::empty},
                            {"session.id", call.session_id});
  // Arguments can hold message content, so they are recorded only if the caller asked for it and
  // capture is enabled. Checking the span too avoids serializing for nothing. Missing arguments
  // are recorded as {}.
  if (content == CallContent::traced && span.is_enabled() && agent::capture_message_content_enabled()) {
    span.record("gen_ai.tool.call.arguments",
                conversation::compact_json(call.arguments.value_or(conversation::Json::object())));
  }
  return span;
}

void record_error_type(log::Span& span, std::string_view error_type) { span.record("error.type", error_type); }

async::Task<agent::HookEvent> emit_post_tool_hooks(std::shared_ptr<agent::AgentHooks> hooks, agent::ToolCallSubject call,
                                            const ToolOutcome& result) {
  const bool failure = failed(result);
  // Worked out before the call's fields are moved into the events below, which would leave the
  // tool name unusable here.
  const auto kind = agent::tool_kind(call.tool_name);
  agent::PostToolEvents events{std::move(hooks),         std::move(call.session_id), std::move(call.working_dir),
                        std::move(call.tool_name), std::move(call.request_id), std::move(call.arguments),
                        kind};
  co_return co_await agent::fire_post_tool_events(std::move(events), failure);
}

}  // namespace tovan::agent_state_machine
