#pragma once
// Generative-AI attributes that several spans share: whether message texts may be
// recorded at all, the token counts of a usage record, and the answer's output form.

#include <string>
#include <string_view>

#include <tovan/conversation/mcp.hpp>
#include <tovan/conversation/usage.hpp>
#include <tovan/log/context.hpp>

namespace tovan::gen_ai_telemetry {

// OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT is "true" in any letter case.
[[nodiscard]] bool capture_message_content_enabled();
// The input, output, cache-read and cache-write counts, each only when present (and
// declared by the span); never the total.
void record_usage_attributes(log::Span& span, const conversation::Usage& usage);
// [{"role":"assistant","content":text,"finish_reason":"stop"}]
[[nodiscard]] std::string output_messages_json(std::string_view text);

using ToolOutcome = conversation::ToolResult<conversation::CallToolResult>;
// {"status":"error","error":"<code>: <message>"} for a failed call; otherwise "status"
// ("error" when the result is flagged so, else "success") and "value", the result.
[[nodiscard]] std::string tool_output_json(const ToolOutcome& outcome);
// "gen_ai.tool.call.result" for a successful call, only while capture is on.
void record_tool_call_result(log::Span& span, const ToolOutcome& outcome);

}  // namespace tovan::gen_ai_telemetry
