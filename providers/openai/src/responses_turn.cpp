/*
 * Carries out one turn on the responses route: build the body, open the request log, post through
 * the provider, then read the answer. A streamed answer is decoded line by line and logged as it
 * passes; a whole one is parsed by whole_responses_answer, logged, and wrapped as a stream of one
 * item. Callers therefore read both in the same way.
 */
#include "tovan/openai/responses_turn.hpp"

#include "tovan/base/try.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/json/node.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/wire_formats/openai_responses.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::openai {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fr = wire_formats::openai_responses;

// Reads the body twice over: the parsed form supplies the message and token counts, the raw JSON
// the cost and the finish reason. The returned item always carries both a message and usage, which
// parse_response relies on when it logs them.
ProviderResult<provider::StreamItem> whole_responses_answer(const Json& body, const ModelConfig& config) {
  auto parsed = fr::ResponsesApiResponse::from_json(json::Node(body));
  if (!parsed) {
    return std::unexpected(
        ProviderError::execution_error("Failed to parse responses API response: " + parsed.error().text()));
  }
  auto message = fr::response_to_message(*parsed);
  if (!message) return std::unexpected(ProviderError::execution_error(message.error()));

  provider::ProviderUsage usage;
  usage.model = config.model_name;
  if (parsed->usage) {
    usage.usage.input_tokens = parsed->usage->input_tokens;
    usage.usage.output_tokens = parsed->usage->output_tokens;
    usage.usage.total_tokens = parsed->usage->total_tokens;
    if (parsed->usage->input_tokens_details) {
      usage.usage.cache_read_input_tokens = parsed->usage->input_tokens_details->cached_tokens;
    }
  }
  if (auto raw = body.find("usage"); raw != body.end()) {
    if (auto cost = wire_formats::openai::get_cost(*raw)) {
      usage.cost = cost;
      usage.cost_source = provider::UsageCostSource::ProviderReported;
    }
  }
  // A reason for stopping early says more than the status, so it wins: an incomplete answer with
  // the reason "max_output_tokens" reports that, and one without a reason reports its status.
  const Json::json_pointer reason_at("/incomplete_details/reason");
  const bool has_reason = body.contains(reason_at) && body.at(reason_at).is_string();
  usage.finish_reasons = std::vector<std::string>{has_reason ? body.at(reason_at).get<std::string>() : parsed->status};
  usage.response_id = parsed->id;
  return provider::StreamItem{std::move(*message), std::move(usage)};
}

// The provider and config are held by reference across the awaits and must outlive the task; the
// other arguments are owned by it.
Task<ProviderResult<MessageStreamPtr>> parse_response(OpenAiProvider& provider, const ModelConfig& config,
                                                      std::string model, std::string full_model_name,
                                                      std::string system, std::vector<conversation::Message> messages,
                                                      std::vector<provider::ToolDefinition> tools) {
  auto built = fr::build_responses_body(config, model, full_model_name, system, messages, tools);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  const bool streaming = provider.settings().supports_streaming;
  // Set from the same flag that selects the reading branch below, so the request and the decoder
  // cannot disagree.
  body["stream"] = streaming;

  // Has to precede the post, which moves the body away. If the log cannot be opened, nothing is
  // sent.
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  auto response = co_await provider.post_responses(config, std::move(body));
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  if (streaming) {
    // The server's failure events are decode errors on this provider; items are logged
    // as on the chat route.
    auto events = fr::response_to_streaming_message(openai_compatible::body_lines(std::move(*response)),
                                                    fr::ServerFailures::DecodeError);
    co_return openai_compatible::logged_stream(std::move(events), std::move(*log));
  }

  TOVAN_CO_TRY(auto value, co_await http::read_json_body(*response, http::kMaxResponseBodyBytes));
  TOVAN_CO_TRY(auto item, whole_responses_answer(value, config));
  // Logged before the item is moved into the stream; a failed write fails the turn, although the
  // answer has arrived.
  if (auto w = log->write(conversation::encode_message(*item.message), item.usage->usage); !w) {
    co_return std::unexpected(ProviderError::execution_error(w.error()));
  }
  std::vector<std::expected<provider::StreamItem, ProviderError>> items;
  items.push_back(std::move(item));
  co_return provider::stream_of(std::move(items));
}

}  // namespace tovan::openai
