/*
 * Carries one chat turn from messages to an answer stream. A request head is built without the
 * messages and joined with them in a body source, the request log is started from that source, and
 * the POST runs inside the retry loop. A successful response then becomes either a live stream or
 * a one-item stream, and the log moves along with it. Because the body reads the messages while it
 * is sent, they must outlive the send. Model listing and credential refresh use the same client
 * but go through neither the retry loop nor the log.
 */
#include "tovan/openai_compatible/openai_compatible_provider.hpp"

#include <algorithm>

#include "tovan/base/try.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/provider/compact_taken.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/openai_body_source.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::openai_compatible {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fo = wire_formats::openai;

namespace {

// The one place where the formatting choices are made, so the request head and the messages
// written into it follow the same rules. Images are on only when the setting compares equal to
// true.
fo::FormatOptions chat_options(const ModelConfig& config) {
  fo::FormatOptions options;
  options.include_reasoning = true;
  options.supports_vision = config.supports_vision == true;
  return options;
}

}  // namespace

ProviderResult<Json> chat_request_body(const ModelConfig& config, std::string_view system,
                                       std::vector<conversation::Message> messages,
                                       const std::vector<provider::ToolDefinition>& tools, bool streaming) {
  auto body = fo::create_request(config, system, std::move(messages), tools, streaming, chat_options(config));
  if (!body) return std::unexpected(ProviderError::request_failed("Failed to create request: " + body.error()));
  return std::move(*body);
}

namespace {

// The request of one attempt, with the model's extra headers.
ProviderResult<http::ApiRequest> chat_request(const http::ApiClient& client, std::string path,
                                              const ModelConfig& config) {
  http::ApiRequest request = client.request(std::move(path));
  for (const auto& [name, value] : config.extra_headers) {
    // header() consumes the request and returns a new one or an error, so the result has to be
    // moved back before the next round. A refused header ends the attempt before anything is sent.
    auto next = std::move(request).header(name, value);
    if (!next) return std::unexpected(ProviderError::execution_error(next.error()));
    request = std::move(*next);
  }
  return request;
}

// One POST of a JSON body already written as text.
Task<ProviderResult<http::HttpResponse>> post_json_text(const http::ApiClient& client, std::string path,
                                                        const ModelConfig& config,
                                                        std::shared_ptr<const std::string> body) {
  // The request is built afresh for each call, because the client consumes it when it posts.
  TOVAN_CO_TRY(auto request, chat_request(client, std::move(path), config));
  TOVAN_CO_TRY(auto response, co_await client.api_post_json_text(std::move(request), std::move(body)));
  co_return co_await http::handle_response(std::move(response));
}

// One POST of a JSON body read as it is sent.
Task<ProviderResult<http::HttpResponse>> post_json_source(const http::ApiClient& client, std::string path,
                                                          const ModelConfig& config,
                                                          std::shared_ptr<const provider::BodySource> body) {
  TOVAN_CO_TRY(auto request, chat_request(client, std::move(path), config));
  TOVAN_CO_TRY(auto response, co_await client.api_post_json_source(std::move(request), std::move(body)));
  co_return co_await http::handle_response(std::move(response));
}

}  // namespace

Task<ProviderResult<http::HttpResponse>> post_json(const http::ApiClient& client, std::string path,
                                                   const ModelConfig& config, const Json& body) {
  auto text = std::make_shared<const std::string>(provider::compact(body));
  co_return co_await post_json_text(client, std::move(path), config, std::move(text));
}

Task<ProviderResult<MessageStreamPtr>> single_answer(http::HttpResponse response, const ModelConfig& config,
                                                     provider::RequestLog log) {
  // The read is bounded by kMaxResponseBodyBytes, and the whole body is in memory before it is
  // parsed.
  TOVAN_CO_TRY(auto json, co_await http::read_json_body(response, http::kMaxResponseBodyBytes));
  auto message = fo::response_to_message(json);
  if (!message) co_return std::unexpected(ProviderError::request_failed("Failed to parse message: " + message.error()));
  // An answer that is not an object or carries no usage yields null here, so the usage and cost
  // readers below get a value in every case.
  const Json usage_value = json.is_object() && json.contains("usage") ? (json)["usage"] : Json(nullptr);
  provider::ProviderUsage usage;
  usage.model = config.model_name;
  usage.usage = fo::get_usage(usage_value);
  // Cost and its source are set together, and only if the answer itself states a cost; otherwise
  // both keep their defaults.
  if (auto cost = fo::get_cost(usage_value)) {
    usage.cost = cost;
    usage.cost_source = provider::UsageCostSource::ProviderReported;
  }
  fo::set_response_metadata(usage, json);
  // Logged before the message is handed over, so a failed write returns an error in place of the
  // answer. The message and usage are moved into the item only after this has read them.
  if (auto w = log.write(conversation::encode_message(*message), usage.usage); !w) {
    co_return std::unexpected(ProviderError::execution_error(w.error()));
  }
  std::vector<std::expected<provider::StreamItem, ProviderError>> items;
  items.emplace_back(provider::StreamItem{std::move(*message), std::move(usage)});
  co_return provider::stream_of(std::move(items));
}

namespace {

// A plain function and not a coroutine lambda: its frame holds its own copies of the pointers and
// the shared body, whereas a lambda coroutine would reach its captures through the closure object.
// What the pointers refer to must live until the attempt ends. The path is copied for each
// attempt, so a retry finds it intact.
Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, const std::string* path,
                                                 const ModelConfig* config,
                                                 std::shared_ptr<const provider::BodySource> body) {
  co_return co_await post_json_source(*client, *path, *config, std::move(body));
}

}  // namespace

Task<ProviderResult<MessageStreamPtr>> send_chat_request(provider::Provider& provider, const http::ApiClient& client,
                                                         std::string path, const ModelConfig& config, Json body,
                                                         bool streaming) {
  // The value is given up part by part as its text is written.
  auto text = provider::text_body(provider::compact_taken(std::move(body)));
  co_return co_await send_chat_source(provider, client, std::move(path), config, std::move(text), streaming);
}

Task<ProviderResult<MessageStreamPtr>> send_chat_source(provider::Provider& provider, const http::ApiClient& client,
                                                        std::string path, const ModelConfig& config,
                                                        std::shared_ptr<const provider::BodySource> body,
                                                        bool streaming) {
  // The log and every attempt read the one body from its start.
  auto log = provider::RequestLog::start_with_source(config, *body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const http::ApiClient* c = &client;
  // The path is a parameter held in this coroutine's frame, so its address stays good across the
  // awaits. The client and the config belong to the caller, who must keep them alive until this
  // task finishes.
  const std::string* p = &path;
  const ModelConfig* m = &config;
  // The closure holds a shared body: it is a named local, so that nothing with a
  // destructor is a temporary across the await (GCC 12 destroys such a temporary twice).
  auto one_attempt = [c, p, m, body] { return attempt(c, p, m, body); };
  const provider::RetryConfig retry = provider.retry_config();
  // Only the request and its status check are retried. A failure while the answer is being read,
  // in either branch below, comes after this loop and goes to the caller.
  auto response = co_await provider::with_retry(&provider, retry, one_attempt);
  // The last error passes through the log, which hands back the error to return.
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  // The log moves into the stream, since its items are written as the caller pulls them, after
  // this function has returned.
  if (streaming) co_return chat_completions_stream(std::move(*response), std::move(*log));
  co_return co_await single_answer(std::move(*response), config, std::move(*log));
}

ProviderResult<std::vector<std::string>> model_ids(const Json& body) {
  if (body.is_object()) {
    // An error member is looked at before the data, so a body with both fails. {"error":
    // {"message": "bad key"}} gives an authentication error saying "bad key", while {"error": "bad
    // key"} gives "unknown error", because the text is taken only from a string inside an object.
    if (auto err = body.find("error"); err != body.end()) {
      if (err->is_object()) {
        auto msg = err->find("message");
        if (msg != err->end() && msg->is_string()) {
          return std::unexpected(ProviderError::authentication(msg->get<std::string>()));
        }
      }
      return std::unexpected(ProviderError::authentication("unknown error"));
    }
    if (auto data = body.find("data"); data != body.end() && data->is_array()) {
      std::vector<std::string> ids;
      for (const auto& e : *data) {
        // Entries that are not objects, or whose id is not a string, are skipped without failing
        // the list. An empty array therefore gives an empty list and not an error.
        if (!e.is_object()) continue;
        auto id = e.find("id");
        if (id != e.end() && id->is_string()) ids.push_back(id->get<std::string>());
      }
      // Plain string order, with duplicates kept: "b", "a", "b" becomes "a", "b", "b". Upper-case
      // ASCII letters sort before lower-case ones.
      std::stable_sort(ids.begin(), ids.end());
      return ids;
    }
  }
  return std::unexpected(ProviderError::request_failed("Missing 'data' array in models response"));
}

Task<ProviderResult<MessageStreamPtr>> OpenAiCompatibleProvider::stream(const ModelConfig& config, std::string system,
                                                                        std::vector<conversation::Message> messages,
                                                                        std::vector<provider::ToolDefinition> tools) {
  std::string model = config.model_name;
  // The same name is sent and classified, so body_for_model takes its path for the settings' own
  // model. The messages move into the callee, which owns them while the body is sent.
  co_return co_await request_stream_for_model(config, model, model, std::move(system), std::move(messages),
                                              std::move(tools));
}

// Unlike stream(), this does not take the messages over: the body reads the caller's vector during
// the send, so the vector must stay alive and unchanged until the task finishes. Runs of one kind
// are joined here because the messages come as the conversation keeps them.
Task<ProviderResult<MessageStreamPtr>> OpenAiCompatibleProvider::stream_kept(
    const ModelConfig& config, std::string system, const std::vector<conversation::Message>& messages,
    std::vector<provider::ToolDefinition> tools) {
  TOVAN_CO_TRY(auto body, body_for_model(config, config.model_name, config.model_name, system, messages, tools, true));
  // The flag is the one body_for_model wrote into the request, so the answer is read in the form
  // that was asked for. The two uses must stay in step.
  co_return co_await send_chat_source(*this, client_, path_prefix_ + "chat/completions", config, std::move(body),
                                      supports_streaming_);
}

Task<ProviderResult<MessageStreamPtr>> OpenAiCompatibleProvider::request_stream_for_model(
    const ModelConfig& config, std::string model_to_send, std::string model_to_classify, std::string system,
    std::vector<conversation::Message> messages, std::vector<provider::ToolDefinition> tools) {
  // The body reads the messages as it is sent: they stay here until the answer opens.
  TOVAN_CO_TRY(auto body, body_for_model(config, model_to_send, model_to_classify, system, messages, tools, false));
  co_return co_await send_chat_source(*this, client_, path_prefix_ + "chat/completions", config, std::move(body),
                                      supports_streaming_);
}

ProviderResult<std::shared_ptr<const provider::BodySource>> OpenAiCompatibleProvider::body_for_model(
    const ModelConfig& config, std::string_view model_to_send, std::string_view model_to_classify,
    std::string_view system, const std::vector<conversation::Message>& messages,
    const std::vector<provider::ToolDefinition>& tools, bool join_runs) const {
  // The head is made without the messages, which are then written into its text where
  // they lie.
  const fo::FormatOptions options = chat_options(config);
  // Both names must match the settings. With "m1" in the settings, sending "m2" but classifying as
  // "m1" is already a different model, and the body is then built from the two names given.
  const bool own_model = model_to_send == config.model_name && model_to_classify == config.model_name;
  auto head = own_model ? fo::create_request(config, system, {}, tools, supports_streaming_, options)
                        : fo::build_request_body(config, model_to_send, model_to_classify, system, {}, tools,
                                                 supports_streaming_, options);
  if (!head) return std::unexpected(ProviderError::request_failed("Failed to create request: " + head.error()));
  // The source refers to the messages without owning them, so it must not be used after the vector
  // is gone. The head and the messages get the same options.
  return fo::body_source(std::move(*head), messages, options, join_runs);
}

Task<ProviderResult<std::vector<std::string>>> OpenAiCompatibleProvider::fetch_supported_models() {
  http::ApiRequest request = client_.request("models");
  auto response = co_await client_.api_get(std::move(request));
  if (!response) co_return std::unexpected(ProviderError::request_failed(response.error().details));
  // A service without a models endpoint is not a failure: callers fall back to a known list.
  if (response->status == 404) {
    auto text = co_await http::read_body_text(*response);
    co_return std::unexpected(ProviderError::endpoint_not_found(text.value_or("")));
  }
  TOVAN_CO_TRY(auto json, co_await http::handle_json_response(std::move(*response)));
  // A reply that parsed as JSON can still fail here, for instance when it holds an error member.
  co_return model_ids(json);
}

Task<ProviderResult<>> OpenAiCompatibleProvider::refresh_credentials() {
  auto r = co_await client_.refresh_credentials();
  // Whatever the reason for a failed refresh, callers see it as an authentication error with the
  // client's text.
  if (!r) co_return std::unexpected(ProviderError::authentication(r.error()));
  co_return ProviderResult<>{};
}

}  // namespace tovan::openai_compatible
