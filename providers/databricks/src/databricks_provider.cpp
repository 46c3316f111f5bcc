/*
 * Runs a model request against a Databricks serving endpoint. create ties the token cache, the
 * token source and the HTTP client together. stream looks up which model sits behind the endpoint
 * and uses the answer to choose between the Responses route and the chat route. On the chat route
 * it builds and adjusts the body, opens the request log, sends with retries and hands the response
 * to the stream reader. The token cache is shared between the provider's settings and its token
 * source, which is how refresh_credentials reaches the token in use.
 */
#include "tovan/databricks/databricks_provider.hpp"

#include <charconv>

#include "tovan/base/try.hpp"
#include "tovan/databricks/log_target.hpp"
#include "tovan/databricks/responses_route.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/openai_compatible/responses_request.hpp"
#include "tovan/databricks/wire_format.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/model_names.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"

namespace tovan::databricks {

using provider::MessageStreamPtr;
using provider::ProviderError;
namespace fo = wire_formats::openai;

namespace {

// Accepts the text only when all of it is a number: "3" and "+3" parse, while "3x", " 3", an empty
// text and a value too large for T give nothing. std::from_chars does not take a leading plus,
// hence its removal first.
template <class T>
std::optional<T> parse_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.starts_with("+")) s.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string lower(std::string s) {
  // The cast keeps std::tolower defined for bytes above 127, which a plain char may hold as
  // negative values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One attempt on the chat route: a failed status is mapped from the body read as text.
Task<ProviderResult<http::HttpResponse>> chat_attempt(const http::ApiClient* client, const std::string* path,
                                                      const ModelConfig* config, const Json* body) {
  // Sending consumes the request by move, so each attempt builds a new one.
  http::ApiRequest request = client->request(*path);
  for (const auto& [name, value] : config->extra_headers) {
    // header() consumes the request and gives it back only on success; a header that cannot be set
    // ends the attempt before anything is sent.
    auto next = std::move(request).header(name, value);
    if (!next) co_return std::unexpected(ProviderError::execution_error(next.error()));
    request = std::move(*next);
  }
  TOVAN_CO_TRY(auto response, co_await client->api_post(std::move(request), *body));
  if (response.status >= 200 && response.status <= 299) co_return std::move(response);
  const int status = response.status;
  const std::string url = http::sanitize_url(response.url);
  auto text = co_await http::read_body_text(response);
  // An unreadable body is parsed as empty text, so the error can still be mapped from the status.
  std::optional<Json> parsed = provider::parse_strict(text.value_or(""));
  co_return std::unexpected(http::provider_error_from_status(status, parsed, url));
}

}  // namespace

provider::RetryConfig retry_config_from(const std::optional<std::string>& max_retries,
                                        const std::optional<std::string>& initial_interval_ms,
                                        const std::optional<std::string>& backoff_multiplier,
                                        const std::optional<std::string>& max_interval_ms) {
  provider::RetryConfig c;
  // Each setting falls back on its own: a retry count of "abc" becomes 3 while an interval of
  // "500" beside it is kept.
  c.max_retries = parse_number<std::uint64_t>(max_retries).value_or(3);
  c.initial_interval_ms = parse_number<std::uint64_t>(initial_interval_ms).value_or(1000);
  c.backoff_multiplier = parse_number<double>(backoff_multiplier).value_or(2.0);
  c.max_interval_ms = parse_number<std::uint64_t>(max_interval_ms).value_or(30000);
  return c;
}

std::expected<DatabricksProvider, std::string> DatabricksProvider::create(DatabricksSettings settings,
                                                                          databricks_auth::OAuthFlow oauth_flow,
                                                                          databricks_auth::TokenReader token_reader,
                                                                          std::optional<http::TlsConfig> tls) {
  // A cache supplied by the caller is kept as it is. Otherwise a configured token seeds the new
  // cache, and OAuth starts with an empty one.
  if (!settings.token_cache) {
    const auto* t = std::get_if<databricks_auth::TokenAuth>(&settings.auth);
    settings.token_cache =
        std::make_shared<databricks_auth::TokenCache>(t != nullptr ? std::optional<std::string>(t->token) : std::nullopt);
  }
  auto source = std::make_shared<databricks_auth::DatabricksTokenSource>(settings.auth, settings.token_cache,
                                                                         std::move(oauth_flow), std::move(token_reader));
  TOVAN_TRY(auto client, http::ApiClient::create(settings.host, http::HeaderProvider{std::move(source)}, std::chrono::seconds(600),
                                        std::move(tls)));
  if (settings.request_hook) client = std::move(client).with_auth_provider(settings.request_hook);
  return DatabricksProvider(std::move(client), std::move(settings));
}

Task<ProviderResult<>> DatabricksProvider::refresh_credentials() {
  // Secrets are invalidated before the token cache is emptied, so a token read again afterwards
  // does not come from the old secrets cache.
  if (settings_.secrets_invalidator) settings_.secrets_invalidator();
  if (settings_.token_cache) settings_.token_cache->set(std::nullopt);
  provider::log_event(provider::LogLevel::Info, kLogTarget,
                      "Invalidated secrets cache and token cache for credential refresh");
  co_return ProviderResult<>{};
}

Task<ProviderResult<MessageStreamPtr>> DatabricksProvider::stream(const ModelConfig& config, std::string system,
                                                                  std::vector<conversation::Message> messages,
                                                                  std::vector<provider::ToolDefinition> tools) {
  std::string session;
  if (settings_.session_id_source) session = settings_.session_id_source().value_or("");
  const std::string endpoint = provider::split_effort_suffix(config.model_name).base;
  // The lookup is best effort: if it fails, the configured name stands in for the served model and
  // alone decides the route. Passing true asks for a new lookup even when a recent failure is
  // remembered.
  auto meta = co_await resolve_endpoint_metadata(endpoint, true);
  const std::string effective = meta && meta->served_model ? *meta->served_model : config.model_name;
  const bool responses = meta ? meta->supports_responses_api : fo::is_openai_reasoning_model(config.model_name);
  std::optional<std::string> client_request;
  if (settings_.client_request_id) {
    // An installation id "abc" and a session "42" give the text {"sessionId":"abc_42"}; without a
    // session the value ends in the underscore.
    client_request = provider::compact(Json{{"sessionId", *settings_.client_request_id + "_" + session}});
  }
  if (responses) {
    auto built_responses = responses_route_body(config, effective, endpoint, client_request, system, messages, tools);
    if (!built_responses) co_return std::unexpected(ProviderError::execution_error(built_responses.error()));
    Json responses_body = std::move(*built_responses);
    const std::string responses_path = "serving-endpoints/responses";
    co_return co_await openai_compatible::send_responses_request(*this, client_, responses_path, config,
                                                                 std::move(responses_body));
  }

  ModelConfig formatted = config;
  // An endpoint name can hide that Claude is behind it, and create_request looks for "claude" in
  // the model name. Swapping in the served name brings the Claude-specific fields into the body.
  // The change is made on a copy, so the log and the extra headers still use the caller's config.
  if (lower(effective).find("claude") != std::string::npos && lower(config.model_name).find("claude") == std::string::npos) {
    formatted.model_name = effective;
  }
  const auto images = settings_.image_format == 1 ? wire_formats::ImageFormat::Anthropic
                                                  : wire_formats::ImageFormat::OpenAi;
  auto built = databricks::wire::create_request(formatted, system, messages, tools, images);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  Json body = std::move(*built);
  // The endpoint in the path already selects the model, so the body does not repeat it.
  provider::swap_remove(body, "model");
  if (client_request) body["client_request_id"] = *client_request;
  body["stream"] = true;
  // Options that came in through the request parameters are kept, with only include_usage forced
  // on; a value that is not an object is replaced.
  if (auto so = body.find("stream_options"); so != body.end() && so->is_object()) {
    (*so)["include_usage"] = true;
  } else {
    body["stream_options"] = Json{{"include_usage", true}};
  }

  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  const std::string path = "serving-endpoints/" + endpoint + "/invocations";
  // These point at locals of this coroutine's frame and stay valid because the retries are awaited
  // here. The lambda reads body through its pointer, so the second round below sends the body as
  // changed, without a copy.
  const http::ApiClient* c = &client_;
  const std::string* p = &path;
  const ModelConfig* m = &config;
  const Json* b = &body;
  auto response = co_await provider::with_retry(this, retry_config(), [c, p, m, b] { return chat_attempt(c, p, m, b); });
  // An error that mentions stream_options is taken as the endpoint refusing that field. One more
  // round of attempts, with its own retries, goes out without it, and usage figures are then not
  // asked for.
  if (!response && response.error().display().find("stream_options") != std::string::npos) {
    provider::swap_remove(body, "stream_options");
    response = co_await provider::with_retry(this, retry_config(), [c, p, m, b] { return chat_attempt(c, p, m, b); });
  }
  // Only the last outcome reaches the log as a failure; an error cured by the second round is not
  // reported here.
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  co_return openai_compatible::chat_completions_stream(std::move(*response), std::move(*log));
}

}  // namespace tovan::databricks
