/*
 * Prepares what a model call's span records: whether message content may be captured, the token
 * counts, and the answer as JSON text.
 */
#include "tovan/gen_ai_telemetry/span_attributes.hpp"

#include <cstdlib>

#include <tovan/conversation/json.hpp>

namespace tovan::gen_ai_telemetry {

bool capture_message_content_enabled() {
  const char* v = std::getenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT");
  if (v == nullptr) {
    return false;
  }
  const std::string_view s(v);
  constexpr std::string_view word = "true";
  // The whole value must match, so "1" or "true " leaves capture off.
  if (s.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Setting bit 0x20 folds ASCII capitals: 'T' (0x54) becomes 't' (0x74), so "TRUE" matches too.
    if ((s[i] | 0x20) != word[i]) {
      return false;
    }
  }
  return true;
}

// An absent count leaves its attribute out, while a count of zero is recorded as zero.
void record_usage_attributes(log::Span& span, const conversation::Usage& usage) {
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

// Wraps the text as a list of one assistant message; the finish reason is "stop" whatever the
// text.
std::string output_messages_json(std::string_view text) {
  conversation::Json entry = conversation::Json::object();
  entry["role"] = "assistant";
  entry["content"] = text;
  entry["finish_reason"] = "stop";
  return conversation::compact_json(conversation::Json::array({std::move(entry)}));
}

}  // namespace tovan::gen_ai_telemetry
