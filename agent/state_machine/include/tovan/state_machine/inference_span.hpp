#pragma once
// The "chat" span around one model call that an operation makes, and the request and
// answer attributes recorded on it.

#include <string_view>

#include <tovan/log/context.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::state_machine::inference {

// Info level; request fields already recorded. Disabled (every recording a no-op) when
// info spans of the target are off. Callers record "error.type" after a failed call.
[[nodiscard]] log::Span chat_span(const log::Context& parent, const provider::Provider& provider,
                                  const provider::ModelConfig& config, std::string_view session_id,
                                  std::string_view purpose);
[[nodiscard]] log::Span chat_span(const log::Context& parent, std::string_view provider_name,
                                  const provider::ModelConfig& config, std::string_view session_id,
                                  std::string_view purpose);

// Temperature (widened) and maximum tokens, each only when set.
void record_request_attributes(log::Span& span, const provider::ModelConfig& config);
// Response model always; input, output, cache-read and cache-write counts, finish reasons
// (compact JSON array) and response id when present. Never the total.
void record_response_attributes(log::Span& span, const ModelCallUsage& usage);
inline void record_usage_report(log::Span& span, const ModelCallUsage& usage) {
  record_response_attributes(span, usage);
}

}  // namespace tovan::state_machine::inference
