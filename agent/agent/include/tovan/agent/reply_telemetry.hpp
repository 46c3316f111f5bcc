#pragma once
// The trace spans of a reply and the generative-AI attributes recorded on them:
//   "reply" (the entry) > "reply_stream" (the whole loop) > "stream_response_from_provider"
// (one provider request). Response and usage fields are declared empty when a span opens
// and filled in as the answer arrives; message texts only while content capture is on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/log/context.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/usage.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::agent {

// USER when set and valid UTF-8, else LOGNAME under the same rule, else "unknown".
[[nodiscard]] std::string current_user();
// The machine's host name, invalid UTF-8 replaced.
[[nodiscard]] std::string host_name();
// The recipe's title when the session has a recipe with one, else "tovan".
[[nodiscard]] std::string agent_name(const session_record::Session& session);

// Temperature and maximum tokens, each only when the configuration sets it.
void record_model_config_attributes(log::Span& span, const provider::ModelConfig& config);
// The input, output, cache-read and cache-write counts, each only when present; never the total.
void record_usage_attributes(log::Span& span, const conversation::Usage& usage);
// [{"role":"user","content":text}]
[[nodiscard]] std::string user_input_messages(std::string_view text);
// [{"role":"assistant","content":text,"finish_reason":"stop"}]
[[nodiscard]] std::string gen_ai_output_messages(std::string_view text);

// ---- spans ----
[[nodiscard]] log::Span open_reply_span(const log::Context& parent, std::string_view session_id);
// Records the user's text as the trace input when capture is on.
void record_reply_input(log::Span& span, std::string_view user_text);

struct ReplyStreamSpanInput {
  std::string session_id;
  std::string provider_name;
  std::string agent_name;
  const provider::ModelConfig* model_config = nullptr;
  const conversation::Conversation* conversation = nullptr;  // repaired before its user input is read
};
[[nodiscard]] log::Span open_reply_stream_span(const log::Context& parent, const ReplyStreamSpanInput& input);

// `sent` are the messages of the request; recorded as input messages when `capture`.
[[nodiscard]] log::Span open_provider_request_span(const log::Context& parent, std::string_view session_id,
                                                   std::string_view provider_name,
                                                   const provider::ModelConfig& config,
                                                   const std::vector<conversation::Message>& sent, bool capture);

// ---- the answer of one request ----
// Response model, usage counts, finish reasons and response id of one usage record.
void record_response_attributes(log::Span& span, const provider::ProviderUsage& usage);
// The first message is copied whole; later ones add copies of their content items.
void accumulate_output_message(std::optional<conversation::Message>& accumulator, const conversation::Message& message);
// The one-element array of the message's generative-AI form with its "finish_reason"
// ("tool_call" when it holds a tool request, else "stop").
[[nodiscard]] std::string output_messages_json(const conversation::Message& message);

}  // namespace tovan::agent
