/*
 * Sends one conversation to the gateway as an Anthropic Messages request and returns the reply as
 * a message stream. The body is built and logged once, and post_messages sends that same body on
 * each attempt with_retry makes. A failure to build the body or start the log ends the call before
 * anything is sent. A failed send is recorded in the log, while a good response hands the log on
 * to the returned stream.
 */
#include "anthropic_style.hpp"

#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::databricks_v2 {

using provider::ProviderError;

namespace {

Task<ProviderResult<http::HttpResponse>> post_messages(const http::ApiClient* client, const ModelConfig* config,
                                                       const Json* body) {
  co_return co_await openai_compatible::post_json(*client, "ai-gateway/anthropic/v1/messages", *config, *body);
}

}  // namespace

Task<ProviderResult<provider::MessageStreamPtr>> anthropic_style_stream(provider::Provider* owner,
                                                                        const http::ApiClient* client,
                                                                        const ModelConfig* config, std::string system,
                                                                        std::vector<conversation::Message> messages,
                                                                        std::vector<provider::ToolDefinition> tools) {
  auto built = wire_formats::anthropic::create_request("anthropic", *config, config->model_name, system, messages,
                                                            tools, {});
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  // Set before the log starts, so the log is given the same body that is posted.
  body["stream"] = true;

  auto log = provider::RequestLog::start(*config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  // The attempt holds only pointers. The body lives in this coroutine's frame, which stays alive
  // while with_retry is awaited; client and config belong to the caller and must outlive the task.
  const Json* b = &body;
  auto attempt = [client, config, b] { return post_messages(client, config, b); };
  const provider::RetryConfig retry = owner->retry_config();
  auto response = co_await provider::with_retry(owner, retry, attempt);
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  auto lines = openai_compatible::body_lines(std::move(*response));
  co_return openai_compatible::logged_stream(wire_formats::anthropic::response_to_streaming_message(std::move(lines)),
                                             std::move(*log));
}

}  // namespace tovan::databricks_v2
