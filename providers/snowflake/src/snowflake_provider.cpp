/*
 * Runs a Cortex turn: stream builds the request body, opens the request log, sends the body
 * through post under with_retry, and reads the message and usage out of the answer. post sends one
 * request and reads its body, and answer_from_body decides whether that body is an answer or an
 * error. The log is written before the message is handed back, and a failed write fails the turn.
 */
#include "tovan/snowflake/snowflake_provider.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/snowflake/wire_format.hpp"
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::snowflake {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fs = snowflake::wire;

namespace {

// A member that is present but no string counts as missing: {"code":5} gives the fallback "Unknown
// code". The value passed in must be an object.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// A coroutine of its own rather than a coroutine lambda: its frame keeps copies of the three
// pointers and needs nothing of the lambda that started it. What they point to must live until the
// attempt ends.
Task<ProviderResult<Json>> post_once(const SnowflakeProvider* p, const Json* body, const ModelConfig* config) {
  co_return co_await p->post(*body, *config);
}

}  // namespace

ProviderResult<Json> answer_from_body(int status, std::string_view body, std::string_view url) {
  const bool ok = status >= 200 && status <= 299;
  if (ok) {
    // An event-stream body is not one JSON value, so its parse is discarded and it goes on to be
    // gathered. Only a body that is a single object with a code member is an in-band error.
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("code")) {
      return std::unexpected(ProviderError::request_failed(text_or(parsed, "code", "Unknown code") + " - " +
                                                           text_or(parsed, "message", "Unknown message")));
    }
  }
  Json answer = fs::gather_answer(body);
  if (!ok) {
    Json parsed = Json::parse(body, nullptr, false);
    // Stays empty when the body is no JSON, so a 500 with "not json" is judged by its status
    // alone.
    std::optional<Json> payload;
    if (!parsed.is_discarded()) payload = std::move(parsed);
    return std::unexpected(http::provider_error_from_status(status, payload, url));
  }
  return answer;
}

Task<ProviderResult<Json>> SnowflakeProvider::post(const Json& body, const ModelConfig& config) const {
  http::ApiRequest request = client_.request(std::string(kCompletePath));
  for (const auto& [name, value] : config.extra_headers) {
    // header consumes the request and gives back a new one or an error, so the result must be
    // stored before the next round. A refused header ends the attempt before anything is sent.
    auto next = std::move(request).header(name, value);
    if (!next) co_return std::unexpected(ProviderError::execution_error(next.error()));
    request = std::move(*next);
  }
  TOVAN_CO_TRY(auto response, co_await client_.api_post(std::move(request), body));
  const int status = response.status;
  const std::string url = http::sanitize_url(response.url);
  // JSON, error and event-stream bodies alike are read bounded and decoded as UTF-8 with
  // invalid sequences replaced. The events carry no end mark of their own, so only the
  // transfer tells a whole answer from one cut off: a 2xx body that cannot be read to its
  // end fails the attempt instead of passing as an answer. An unreadable error body
  // counts as empty: the status already says what went wrong.
  if (status < 200 || status > 299) {
    auto text = co_await http::read_body_text(response);
    co_return answer_from_body(status, text.value_or(std::string()), url);
  }
  TOVAN_CO_TRY(auto bytes, co_await http::read_body_with_deadline(response, http::kMaxResponseBodyBytes));
  co_return answer_from_body(status, base::to_valid_utf8(bytes), url);
}

Task<ProviderResult<MessageStreamPtr>> SnowflakeProvider::stream(const ModelConfig& config, std::string system,
                                                                 std::vector<conversation::Message> messages,
                                                                 std::vector<provider::ToolDefinition> tools) {
  // Lives in this coroutine's frame across the awaits below, because every attempt sends the same
  // body through a pointer to it.
  const Json body = fs::create_request(config, system, messages, tools);
  // Started before the first attempt, so a log that cannot be opened fails the call without a
  // request.
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const ModelConfig* m = &config;
  const Json* b = &body;
  // Only the post is repeated. An answer that response_to_message rejects afterwards is an
  // execution error and is not fetched again.
  TOVAN_CO_TRY(auto answer, co_await provider::with_retry(this, retry_config(), [this, b, m] { return post_once(this, b, m); }));
  auto message = fs::response_to_message(answer);
  if (!message) co_return std::unexpected(ProviderError::execution_error(message.error()));
  provider::ProviderUsage usage;
  usage.usage = fs::get_usage(answer);
  // gather_answer sets no model member, so for a gathered answer this comes out as "Unknown".
  usage.model = answer.contains("model") && (answer)["model"].is_string() ? (answer)["model"].get<std::string>()
                                                                            : std::string("Unknown");
  if (auto written = log->write(answer, usage.usage); !written) {
    co_return std::unexpected(ProviderError::execution_error(written.error()));
  }
  co_return provider::single_message_stream(std::move(*message), std::move(usage));
}

Task<ProviderResult<std::vector<std::string>>> SnowflakeProvider::fetch_supported_models() {
  // A fixed list: no request is made, so it does not show what the account can use.
  co_return std::vector<std::string>{"claude-sonnet-4-5", "claude-haiku-4-5", "claude-4-sonnet",
                                     "claude-4-opus",     "claude-3-7-sonnet", "claude-3-5-sonnet"};
}

}  // namespace tovan::snowflake
