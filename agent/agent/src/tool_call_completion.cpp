/*
 * Waits for a tool call to finish and closes it out. The raw result goes through the
 * large-response handler, is recorded on the call's span, and is reported to the post-tool hooks
 * before the caller receives it. An answer that is already known enters the same path wrapped by
 * ready_outcome, so it is recorded and announced like a dispatched call.
 */
#include "tovan/agent/tool_call_completion.hpp"

#include <tovan/agent/agent.hpp>
#include <tovan/agent/tool_post_events.hpp>
#include <tovan/gen_ai_telemetry/span_attributes.hpp>
#include <tovan/tool_pipeline/large_response_handler.hpp>

namespace tovan::agent {

async::Task<ToolCallOutcomeResult> ready_outcome(ToolCallOutcomeResult outcome) { co_return outcome; }

async::Task<ToolCallOutcomeResult> Agent::complete_tool_call(async::Task<ToolCallOutcomeResult> call,
                                                             ToolCallCompletion completion) {
  ToolCallOutcomeResult raw = co_await std::move(call);
  // Everything after this sees the shortened form only: span, hooks and conversation.
  ToolCallOutcomeResult outcome = tool_pipeline::large_response_handler::process_tool_response(std::move(raw));
  log::Span& span = completion.span;
  if (completion.capture && span.is_enabled()) {
    span.record("output", gen_ai_telemetry::tool_output_json(outcome));
  }
  gen_ai_telemetry::record_tool_call_result(span, outcome);
  // A call fails in two ways: there is no result at all, or there is one with is_error set to
  // true. An unset is_error counts as success.
  const bool failed = !outcome || outcome->is_error.value_or(false);
  if (!outcome) {
    span.record("error.type", "tool_execution_error");
  } else if (failed) {
    span.record("error.type", "tool_error");
  }
  PostToolEvents events{std::move(completion.hooks),      std::move(completion.session_id),
                        std::move(completion.working_dir), std::move(completion.tool_name),
                        std::move(completion.request_id),  std::move(completion.arguments),
                        completion.kind};
  (void)co_await fire_post_tool_events(std::move(events), failed);
  co_return outcome;
}

}  // namespace tovan::agent
