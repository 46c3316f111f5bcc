/*
 * Sends chat turns to Code Assist and streams the answers back as provider messages. stream builds
 * a Google-format body, starts a request log and calls post_stream_request through with_retry; an
 * attempt fetches a valid token, wraps the body with model and project, and sorts failures into
 * provider errors. The lines of a good response pass through UnwrappedLines, so the Google stream
 * reader gets chunks without the Code Assist envelope. configure_oauth uses the same token lookup,
 * which signs the user in when nothing usable is stored.
 */
#include "tovan/gemini_oauth/gemini_oauth_provider.hpp"

#include <cctype>

#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/chat_completions_stream.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/provider/retry.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::gemini_oauth {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;
namespace fo = wire_formats::openai;

// Applied twice in an attempt: as the limit on waiting for the response, then as a new deadline on
// the response, counted from its arrival.
constexpr auto kDeadline = std::chrono::seconds(600);

// Lines of the answer with each Code Assist chunk unwrapped.
class UnwrappedLines final : public fo::LineSource {
public:
  explicit UnwrappedLines(std::unique_ptr<fo::LineSource> inner) : inner_(std::move(inner)) {}
  Task<std::optional<std::expected<std::string, ProviderError>>> next_line() override {
    auto line = co_await inner_->next_line();
    // An empty optional and an error both pass through untouched; a line of text is the one thing
    // rewritten.
    if (line && *line) **line = unwrap_code_assist_line(std::move(**line));
    co_return line;
  }
  [[nodiscard]] std::optional<std::string> content_type() const override { return inner_->content_type(); }

private:
  std::unique_ptr<fo::LineSource> inner_;
};

}  // namespace

// Lines that are not "data: " followed by JSON come back unchanged, such as ": keep-alive" or
// "data: [DONE]". JSON is written out again in compact form even when it has no envelope: `data:
// { "a" : 1 }` becomes `data: {"a":1}`.
std::string unwrap_code_assist_line(std::string line) {
  if (line.size() <= 5 || !line.starts_with("data: ")) return line;
  auto json = Json::parse(std::string_view(line).substr(6), nullptr, false);
  if (json.is_discarded()) return line;
  if (json.is_object()) {
    // Only an object counts as the wrapped chunk; {"response":"text","x":1} is kept whole.
    if (auto inner = json.find("response"); inner != json.end() && inner->is_object()) {
      // `inner` points into `json`, so the chunk is copied out before `json` is replaced.
      Json unwrapped = *inner;
      json = std::move(unwrapped);
    }
  }
  return "data: " + provider::compact(json);
}

// Finds a delay in seconds in an error text, whatever its case: "RETRY AFTER 7 SECONDS" gives 7.
// The digits must directly follow the first "after "; the unit behind them is not looked at.
std::optional<std::uint64_t> retry_after_seconds(std::string_view body) {
  std::string lower(body);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("after ");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(at + 6);
  // Ends the piece at the next "after ": for "after after 5" nothing is left, so no delay is
  // found.
  if (const auto next = rest.find("after "); next != std::string_view::npos) rest = rest.substr(0, next);
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  // More than 19 digits count as no delay. The largest 19-digit number still fits in 64 bits.
  if (digits == 0 || digits > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(rest[i] - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Runs anew for each attempt, so a token that ran out between two attempts is renewed. The task
// keeps references to `config` and `body`; stream holds them until the retries are over.
Task<ProviderResult<http::HttpResponse>> GeminiOAuthProvider::post_stream_request(const provider::ModelConfig& config,
                                                                                 const Json& body) const {
  auto getting = auth_->get_valid_token();
  auto setup = co_await std::move(getting);
  if (!setup) co_return std::unexpected(ProviderError::authentication(setup.error().message()));
  Json envelope{{"model", config.model_name}, {"project", setup->project_id}, {"request", body}};
  http::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1internal:streamGenerateContent?alt=sse", auth_->endpoints().code_assist);
  request.headers.set("Authorization", "Bearer " + setup->token.access_token);
  request.headers.set("Content-Type", "application/json");
  request.body = provider::compact(envelope);
  // Comes last, when address, headers and body are set, so the decorator is given the complete
  // request.
  if (session_header_) {
    if (auto decorated = session_header_->decorate(request); !decorated) {
      co_return std::unexpected(ProviderError::execution_error(decorated.error()));
    }
  }
  auto sending = async::with_timeout(shared_client()->send(std::move(request)), kDeadline);
  auto sent = co_await std::move(sending);
  // Two layers to tell apart: the outer one is empty when the deadline passed, the inner one holds
  // the client's own error.
  if (!sent) {
    co_return std::unexpected(
        ProviderError::network_error("Request timed out — check your network connection and try again."));
  }
  if (!*sent) co_return std::unexpected(http::from_http_error(sent->error()));
  http::HttpResponse response = std::move(**sent);
  response.deadline = std::chrono::steady_clock::now() + kDeadline;
  // A success is returned with its body unread, for the caller to stream; the body is read here
  // just for failures.
  if (response.status >= 200 && response.status <= 299) co_return std::move(response);
  auto text = co_await http::read_body_text(response);
  // An error body that cannot be read must not hide the status, so a fixed text takes its place.
  const std::string body_text = text.value_or("unknown error");
  const int status = response.status;
  // Rate limiting has its own error kind, with a delay when the text names one: "retry after 30s"
  // gives 30 s, and "try again later" leaves it empty.
  if (status == 429) {
    std::optional<std::chrono::nanoseconds> delay;
    if (auto seconds = retry_after_seconds(body_text)) delay = std::chrono::seconds(*seconds);
    co_return std::unexpected(ProviderError::rate_limit_exceeded(body_text, delay));
  }
  const std::string message = fmt::format("Code Assist API error ({}): {}", http::status_text(status), body_text);
  // Separates server faults from refused requests: 503 becomes server_error, 404 request_failed.
  if (status >= 500 && status <= 599) co_return std::unexpected(ProviderError::server_error(message));
  co_return std::unexpected(ProviderError::request_failed(message));
}

Task<ProviderResult<provider::MessageStreamPtr>> GeminiOAuthProvider::stream(const provider::ModelConfig& config,
                                                                             std::string system,
                                                                             std::vector<conversation::Message> messages,
                                                                             std::vector<provider::ToolDefinition> tools) {
  // Read for each request, so a changed setting applies from the next turn on.
  const auto budget = provider_registry::thinking_budget_setting();
  auto built = wire_formats::google::create_request(config, system, messages, tools, budget);
  if (!built) co_return std::unexpected(ProviderError::execution_error(built.error()));
  const Json body = std::move(*built);
  // Opened before the first attempt. Afterwards the log either takes the final error or moves into
  // the returned stream.
  auto log = provider::RequestLog::start(config, body);
  if (!log) co_return std::unexpected(ProviderError::execution_error(log.error()));
  // The retry lambda gets pointers to this coroutine's state, which stays alive while with_retry
  // is awaited. `config` itself belongs to the caller and must last as long.
  const GeminiOAuthProvider* self = this;
  const provider::ModelConfig* settings = &config;
  const Json* payload = &body;
  // Retries cover getting a response. Once its lines are being streamed, a failure no longer leads
  // to another attempt here.
  auto response = co_await provider::with_retry(this, retry_config(), [self, settings, payload] {
    return self->post_stream_request(*settings, *payload);
  });
  if (!response) co_return std::unexpected(log->failed(std::move(response.error())));
  auto lines = std::make_unique<UnwrappedLines>(openai_compatible::body_lines(std::move(*response)));
  co_return openai_compatible::logged_stream(wire_formats::google::response_to_streaming_message(std::move(lines)),
                                             std::move(*log));
}

// A fixed list: no request is sent and no sign-in is needed.
Task<ProviderResult<std::vector<std::string>>> GeminiOAuthProvider::fetch_supported_models() {
  co_return std::vector<std::string>{"gemini-3-pro-preview", "gemini-3-flash-preview", "gemini-2.5-pro",
                                     "gemini-2.5-flash",     "gemini-2.5-flash-lite",  "gemini-2.0-flash",
                                     "gemini-2.0-flash-lite"};
}

Task<ProviderResult<>> GeminiOAuthProvider::configure_oauth() {
  // Only success or failure matters here, because the lookup itself saves a new sign-in to the
  // token file. A stored token that is still valid succeeds without opening a browser.
  auto getting = auth_->get_valid_token();
  auto setup = co_await std::move(getting);
  if (!setup) co_return std::unexpected(ProviderError::authentication("OAuth flow failed: " + setup.error().message()));
  co_return ProviderResult<>{};
}

}  // namespace tovan::gemini_oauth
