/*
 * Sends one Responses request and hands its answer back as a message stream. The log entry is
 * opened before anything goes out, so a log that cannot start ends the call without a request. The
 * post then runs under the provider's retry policy, and the log goes on with the stream, or
 * records the failure if the retries give none.
 */
#include "tovan/openai_compatible/responses_request.hpp"

#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/openai_compatible/responses_stream.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::openai_compatible {

namespace {

// The coroutine frame keeps just these pointers, so what they point to must outlive the returned
// task.
Task<ProviderResult<http::HttpResponse>> attempt(const http::ApiClient* client, const std::string* path,
                                                 const ModelConfig* config, const Json* body) {
  co_return co_await post_json(*client, *path, *config, *body);
}

}  // namespace

Task<ProviderResult<provider::MessageStreamPtr>> send_responses_request(provider::Provider& provider,
                                                                        const http::ApiClient& client,
                                                                        std::string path, const ModelConfig& config,
                                                                        Json body) {
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(provider::ProviderError::execution_error(log.error()));
  // `path` and `body` live in this coroutine's frame, which lasts until the retries are over, so
  // each attempt reads the same values without a copy.
  const http::ApiClient* c = &client;
  const std::string* p = &path;
  const ModelConfig* m = &config;
  const Json* b = &body;
  auto one_attempt = [c, p, m, b] { return attempt(c, p, m, b); };
  const provider::RetryConfig retry = provider.retry_config();
  auto response = co_await provider::with_retry(&provider, retry, one_attempt);
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  co_return responses_stream(std::move(*response), std::move(*log));
}

}  // namespace tovan::openai_compatible
