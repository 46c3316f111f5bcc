/*
 * Sends chat requests to an OpenAI-compatible router and lists its models, turning error documents
 * that arrive in an otherwise accepted reply into provider errors. For a chat, the body is built
 * once, logged, and sent through the retry helper; each attempt then tells a live stream from a
 * JSON answer by its Content-Type. Chat and listing share one decoder that picks a status out of
 * the error payload, and exhausted credits gain the billing address on the way out.
 */
#include "tovan/hosted/tetrate_provider.hpp"

#include <cctype>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

constexpr std::string_view kModelsPath = "v1/models";
constexpr std::string_view kChatPath = "v1/chat/completions";

// A Content-Type of visible ASCII that names JSON: the router answered with one document.
bool names_json(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  std::string lower;
  for (unsigned char c : *content_type) {
    // One control or non-ASCII byte makes the whole header count as not JSON; tab is the only
    // control byte let through.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    lower.push_back(static_cast<char>(std::tolower(c)));
  }
  return lower.find("json") != std::string::npos;
}

// The three pointers are borrowed, so what they point to must outlive the returned task. The body
// lives in the frame of `stream`, which awaits all attempts before it returns; the config belongs
// to the caller of `stream`.
Task<ProviderResult<http::HttpResponse>> post_once(const http::ApiClient* client, const provider::ModelConfig* config,
                                                   const Json* body) {
  auto checked = co_await openai_compatible::post_json(*client, std::string(kChatPath), *config, *body);
  if (!checked) co_return std::unexpected(with_billing_url(std::move(checked.error())));
  // Without a JSON Content-Type the response is passed on with its body unread, for the stream
  // decoder to consume.
  if (!names_json(checked->headers.get("Content-Type"))) co_return std::move(*checked);
  auto text = co_await http::read_body_text(*checked);
  // A body that cannot be read becomes empty text; that does not parse, so it ends in the
  // execution error below.
  const std::string body_text = text.value_or("");
  // The `false` turns parse exceptions off: bad JSON gives a discarded value, which the next line
  // tests.
  auto parsed = Json::parse(body_text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error")) {
    co_return std::unexpected(tetrate_error_from_payload(parsed, kChatPath));
  }
  co_return std::unexpected(
      ProviderError::execution_error("Expected streaming response but received non-streaming payload: " + body_text));
}

}  // namespace

ProviderError with_billing_url(ProviderError error) {
  if (error.kind == provider::ProviderErrorKind::CreditsExhausted) error.top_up_url = std::string(kTetrateBillingUrl);
  return error;
}

ProviderError tetrate_error_from_payload(const Json& payload, std::string_view path) {
  // Stays 500 when "error" is not an object or its code is missing or unusable.
  int status = 500;
  if (auto err = payload.find("error"); err != payload.end() && err->is_object()) {
    // Only a non-negative integer counts; its low 16 bits, as a status the mapping knows.
    if (auto code = err->find("code"); code != err->end() && code->is_number_unsigned()) {
      // 131501 is 131072 + 429, so its low 16 bits give 429 and it is treated as a rate limit.
      const auto low = static_cast<int>(code->get<std::uint64_t>() & 0xFFFFu);
      if (low >= 100 && low <= 999 && low != 200) status = low;
    }
  }
  return with_billing_url(http::provider_error_from_status(status, payload, path));
}

Task<ProviderResult<provider::MessageStreamPtr>> TetrateProvider::stream(const provider::ModelConfig& config,
                                                                         std::string system,
                                                                         std::vector<conversation::Message> messages,
                                                                         std::vector<provider::ToolDefinition> tools) {
  TOVAN_CO_TRY(auto built, openai_compatible::chat_request_body(config, system, messages, tools, true));
  const Json body = std::move(built);
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const http::ApiClient* client = &client_;
  const provider::ModelConfig* settings = &config;
  // A pointer into this coroutine's frame, valid across suspensions, so each retry sends the same
  // body that was logged.
  const Json* sent = &body;
  auto response = co_await provider::with_retry(this, retry_config(),
                                                [client, settings, sent] { return post_once(client, settings, sent); });
  // Once the log has started, a failure is recorded through it; on success the log moves into the
  // stream, which outlives this call.
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  co_return openai_compatible::chat_completions_stream(std::move(*response), std::move(*log));
}

Task<ProviderResult<std::vector<std::string>>> TetrateProvider::fetch_supported_models() {
  auto response = co_await client_.api_get(client_.request(std::string(kModelsPath)));
  if (!response) co_return std::unexpected(ProviderError::request_failed(response.error().details));
  TOVAN_CO_TRY(auto json, co_await http::handle_json_response(std::move(*response)));
  // An error object can come in a reply that passed the status check, so it is looked for before
  // the ids are read.
  if (json.is_object() && json.contains("error")) co_return std::unexpected(tetrate_error_from_payload(json, kModelsPath));
  co_return openai_compatible::model_ids(json);
}

}  // namespace tovan::hosted
