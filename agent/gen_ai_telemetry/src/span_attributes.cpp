/*
 * Produces the attribute values that generative-AI spans share: token counts, the answer as a
 * message list, and tool results. The functions keep no state, and the JSON is built through the
 * conversation encoders. Only record_tool_call_result checks the capture setting itself; callers
 * recording the strings from the other functions have to make that check.
 */
#include "tovan/gen_ai_telemetry/span_attributes.hpp"

#include <cstdlib>

#include <tovan/conversation/json.hpp>
#include <tovan/conversation/message_encoding.hpp>

namespace tovan::gen_ai_telemetry {

bool capture_message_content_enabled() {
  // Read on every call, so a changed environment applies from the next one.
  const char* v = std::getenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT");
  if (v == nullptr) {
    return false;
  }
  const std::string_view s(v);
  constexpr std::string_view word = "true";
  // Rejects values such as "1" or "true " and keeps the index below in range.
  if (s.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Setting bit 0x20 lowers an ASCII letter, 'T' (0x54) to 't' (0x74), independent of the
    // locale.
    if ((s[i] | 0x20) != word[i]) {
      return false;
    }
  }
  return true;
}

void record_usage_attributes(log::Span& span, const conversation::Usage& usage) {
  // Tests presence, not value: a count of zero is still recorded.
  if (usage.input_tokens) {
    span.record("gen_ai.usage.input_tokens", *usage.input_tokens);
  }
  if (usage.output_tokens) {
    span.record("gen_ai.usage.output_tokens", *usage.output_tokens);
  }
  if (usage.cache_read_input_tokens) {
    span.record("gen_ai.usage.cache_read.input_tokens", *usage.cache_read_input_tokens);
  }
  if (usage.cache_write_input_tokens) {
    span.record("gen_ai.usage.cache_creation.input_tokens", *usage.cache_write_input_tokens);
  }
}

std::string output_messages_json(std::string_view text) {
  conversation::Json entry = conversation::Json::object();
  entry["role"] = "assistant";
  entry["content"] = text;
  entry["finish_reason"] = "stop";
  return conversation::compact_json(conversation::Json::array({std::move(entry)}));
}

namespace {

conversation::Json result_value(const conversation::CallToolResult& result) {
  return conversation::encode_tool_result(ToolOutcome(result))["value"];
}

}  // namespace

std::string tool_output_json(const ToolOutcome& outcome) {
  conversation::Json out = conversation::Json::object();
  if (!outcome) {
    out["status"] = "error";
    out["error"] = conversation::error_data_text(outcome.error());
  } else {
    // A result without the flag counts as a success; a flagged one reports "error" but still
    // carries its value.
    out["status"] = outcome->is_error.value_or(false) ? "error" : "success";
    out["value"] = result_value(*outcome);
  }
  return conversation::compact_json(out);
}

void record_tool_call_result(log::Span& span, const ToolOutcome& outcome) {
  // The environment is read last, after the cheaper checks, and so not at all for a disabled span
  // or a failed call.
  if (!span.is_enabled() || !outcome || outcome->is_error.value_or(false) || !capture_message_content_enabled()) {
    return;
  }
  span.record("gen_ai.tool.call.result", conversation::compact_json(result_value(*outcome)));
}

}  // namespace tovan::gen_ai_telemetry
