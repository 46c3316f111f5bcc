/*
 * Opens a "chat" log span for one model call and fills in its attributes in two stages. chat_span
 * declares the fields and records the request settings straight away; the caller holds on to the
 * returned span and passes it to record_response_attributes once the usage is known. Optional
 * values that are unset are skipped, so a missing field means "not given" and not zero.
 */
#include "tovan/state_machine/inference_span.hpp"

#include <tovan/conversation/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/state_machine/log_target.hpp>

namespace tovan::state_machine::inference {

log::Span chat_span(const log::Context& parent, const provider::Provider& provider,
                    const provider::ModelConfig& config, std::string_view session_id, std::string_view purpose) {
  return chat_span(parent, provider.get_name(), config, session_id, purpose);
}

log::Span chat_span(const log::Context& parent, std::string_view provider_name, const provider::ModelConfig& config,
                    std::string_view session_id, std::string_view purpose) {
  // Values not yet known are declared as log::empty, which holds their place in the field order
  // until a later record call. One that is never recorded stays absent.
  auto span = TOVAN_SPAN_IN(parent, log::Level::info, kLogTarget, "chat", {"gen_ai.operation.name", "chat"},
                            {"gen_ai.provider.name", provider_name}, {"gen_ai.request.model", config.model_name},
                            {"gen_ai.request.temperature", log::empty}, {"gen_ai.request.max_tokens", log::empty},
                            {"gen_ai.response.model", log::empty}, {"gen_ai.response.finish_reasons", log::empty},
                            {"gen_ai.response.id", log::empty}, {"gen_ai.usage.input_tokens", log::empty},
                            {"gen_ai.usage.output_tokens", log::empty}, {"tovan.chat.purpose", purpose},
                            {"error.type", log::empty}, {"session.id", session_id});
  record_request_attributes(span, config);
  return span;
}

// Tests for presence, not for a non-zero value, so a temperature set to 0 is still recorded.
void record_request_attributes(log::Span& span, const provider::ModelConfig& config) {
  if (config.temperature) {
    span.record("gen_ai.request.temperature", static_cast<double>(*config.temperature));
  }
  if (config.max_tokens) {
    span.record("gen_ai.request.max_tokens", static_cast<std::int64_t>(*config.max_tokens));
  }
}

void record_response_attributes(log::Span& span, const ModelCallUsage& usage) {
  // Leaves early so that a filtered-out span costs no conversions, above all not the JSON text
  // built for the finish reasons.
  if (!span.is_enabled()) {
    return;
  }
  span.record("gen_ai.response.model", usage.model);
  const auto& u = usage.usage;
  if (u.input_tokens) {
    span.record("gen_ai.usage.input_tokens", static_cast<std::int64_t>(*u.input_tokens));
  }
  if (u.output_tokens) {
    span.record("gen_ai.usage.output_tokens", static_cast<std::int64_t>(*u.output_tokens));
  }
  if (u.cache_read_input_tokens) {
    span.record("gen_ai.usage.cache_read.input_tokens", static_cast<std::int64_t>(*u.cache_read_input_tokens));
  }
  if (u.cache_write_input_tokens) {
    span.record("gen_ai.usage.cache_creation.input_tokens", static_cast<std::int64_t>(*u.cache_write_input_tokens));
  }
  if (usage.finish_reasons) {
    // The list goes into one field as compact JSON text: stop and tool_calls become
    // ["stop","tool_calls"].
    span.record("gen_ai.response.finish_reasons", conversation::compact_json(conversation::Json(*usage.finish_reasons)));
  }
  if (usage.response_id) {
    span.record("gen_ai.response.id", *usage.response_id);
  }
}

}  // namespace tovan::state_machine::inference
