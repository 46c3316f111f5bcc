/*
 * Sends one model request to Vertex AI and keeps trying until it has a 200 answer or an error
 * worth reporting. build_request_url makes the address once, then post loops: it fetches an
 * authorization header, builds the request, sends it and sorts the answer by status. 429 and 529
 * wait and retry on separate counters, while a missing token, a 401 or a 403 share a single
 * credential reload. Other failures end the call at once.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/gcpvertexai/gcp_vertex_ai_provider.hpp"
#include "tovan/gcpvertexai/log_target.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::gcpvertexai {
namespace {

using provider::Json;
using provider::LogLevel;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

// Used twice per attempt: for the wait on send, and again as the response's own deadline.
constexpr auto kResponseDeadline = std::chrono::seconds(600);
constexpr std::string_view kOverloaded =
    "Vertex AI Provider API is temporarily overloaded. This is similar to a rate limit error but indicates backend "
    "processing capacity issues.";
// Looked for in a 429 body to tell used-up provisioned capacity from the pay-as-you-go limit.
constexpr std::string_view kProvisionedMarker = "Exceeded the Provisioned Throughput";

void warn(std::string text) { provider::log_event(LogLevel::Warn, kLogTarget, text); }
void info(std::string text) { provider::log_event(LogLevel::Info, kLogTarget, text); }

std::string status_name(int status) { return http::status_text(status); }

}  // namespace

// For project "p" and gemini-2.5-pro in us-central1 the path ends
// "projects/p/locations/us-central1/publishers/google/models/gemini-2.5-pro:streamGenerateContent",
// followed by "?alt=sse".
std::expected<std::string, std::string> GcpVertexAiProvider::build_request_url(const provider::ModelConfig& config,
                                                                               const VertexModel& model,
                                                                               std::string_view location) const {
  // host_ serves the configured location; any other location gets its host worked out from the
  // same api_host setting.
  const std::string base = location == settings_.location ? host_ : host_for_location(location, settings_.api_host);
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return std::unexpected("Invalid URL configuration: " + parsed.error().message());
  // parse_uri returns a view into base, so an owning copy is needed before the path can be
  // changed.
  boost::urls::url url(*parsed);
  if (!url.has_authority()) return std::unexpected(std::string("Invalid URL configuration: Vertex AI host cannot be a base URL"));
  // A base of "/" or none contributes no segment of its own.
  if (url.path() == "/") url.set_path("");
  for (const std::string& s :
       {model.api_version(), std::string("projects"), settings_.project_id, std::string("locations"),
        std::string(location), std::string("publishers"), model.publisher(), std::string("models"),
        config.model_name + ":" + model.method()}) {
    // Each push adds exactly one segment and percent-encodes it, so a slash inside a model name
    // becomes "%2F" and does not split the path.
    url.segments().push_back(s);
  }
  // Asks for the answer as server-sent events; Claude's streamRawPredict address goes without it.
  if (model.kind != VertexModel::Kind::Claude) url.set_encoded_query("alt=sse");
  return std::string(url.buffer());
}

// The body must stay the same across attempts, as it is serialised once before the loop. On
// success the response is returned with its body unread, for the caller to stream.
Task<ProviderResult<http::HttpResponse>> GcpVertexAiProvider::post(const provider::ModelConfig& config,
                                                                   const Json& body, const VertexModel& model,
                                                                   std::string location) const {
  auto url = build_request_url(config, model, location);
  if (!url) co_return std::unexpected(ProviderError::request_failed(url.error()));
  // The limit counts retries, not requests, and applies to 429 and 529 separately. With a limit of
  // 6, six 429 answers are each followed by a wait and the seventh ends the call.
  const std::uint64_t limit = settings_.retry.max_retries;
  std::uint64_t rate_limited = 0;
  std::uint64_t overloaded = 0;
  // Shared by both counters, so the error finally returned describes the latest throttled answer
  // that was waited out, whichever status it had.
  std::optional<ProviderError> last_error;
  // Never reset, so one call reloads credentials at most once, whether a failed token or a refused
  // request asked for it. Without this a lasting 401 would loop forever.
  bool reloaded = false;
  const std::string payload = provider::compact(body);
  for (;;) {
    // Fetched anew on each pass, so that a retry after a reload or a long wait does not reuse the
    // old header.
    auto header_op = get_auth_header();
    auto authorization = co_await std::move(header_op);
    if (!authorization) {
      if (!reloaded) {
        reloaded = true;
        auto reload_op = auth_->reload();
        auto again = co_await std::move(reload_op);
        if (again) {
          info(fmt::format("gcloud token exchange failed ({}); reloaded credentials and retrying", authorization.error()));
          continue;
        }
      }
      // Also reached when the reload itself fails; the caller then sees the original token error,
      // not the reload's.
      co_return std::unexpected(ProviderError::authentication(authorization.error()));
    }

    // Built afresh for each attempt, because sending moves the request away.
    http::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.body = payload;
    request.headers.set("Content-Type", "application/json");
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", *authorization}};
    for (const auto& [name, value] : config.extra_headers) headers.emplace_back(name, value);
    // The token and the configured extra headers go through the same checks, and one bad name or
    // value fails the call before anything is sent.
    for (const auto& [name, value] : headers) {
      if (!http::valid_header_name(name)) co_return std::unexpected(ProviderError::execution_error("invalid HTTP header name"));
      if (!http::valid_header_value(value)) co_return std::unexpected(ProviderError::execution_error("failed to parse header value"));
      request.headers.add(name, value);
    }
    if (settings_.session_header) {
      if (auto decorated = settings_.session_header->decorate(request); !decorated) {
        co_return std::unexpected(ProviderError::execution_error(decorated.error()));
      }
    }
    auto sending = async::with_timeout(client_->send(std::move(request)), kResponseDeadline);
    auto sent = co_await std::move(sending);
    // The outer result is empty when the deadline passed; the inner one carries a transport error.
    // Neither is retried.
    if (!sent) {
      co_return std::unexpected(
          ProviderError::network_error("Request timed out — check your network connection and try again."));
    }
    if (!*sent) co_return std::unexpected(http::from_http_error(sent->error()));
    http::HttpResponse response = std::move(**sent);
    // The clock starts again here, so time spent waiting for the response is not taken from the
    // time for reading its body.
    response.deadline = std::chrono::steady_clock::now() + kResponseDeadline;
    const int status = response.status;

    if (status == 429) {
      ++rate_limited;
      if (rate_limited > limit) {
        // last_error is empty here only if nothing was waited out before, as with a limit of 0;
        // then the message names the limit.
        co_return std::unexpected(last_error ? *last_error
                                             : ProviderError::rate_limit_exceeded(
                                                   fmt::format("Exceeded max retries ({}) for 429", limit)));
      }
      auto text = co_await http::read_body_text(response);
      const std::string hint = "See " + std::string(kQuotaDocsUrl);
      // A body that could not be read counts as empty and gives the pay-as-you-go message.
      const std::string message = text.value_or("").find(kProvisionedMarker) != std::string::npos
                                      ? "Exceeded the Provisioned Throughput: " + hint
                                      : "Pay-as-you-go resource exhausted: " + hint;
      warn(fmt::format("429 (attempt {}/{}): {}", rate_limited, limit, message));
      last_error = ProviderError::rate_limit_exceeded(message);
      co_await async::sleep_for(settings_.retry.delay_for_attempt(rate_limited));
      continue;
    }
    if (status == 529) {
      // Same scheme as for 429 but with its own count, and the body is not read because the
      // message is fixed.
      ++overloaded;
      if (overloaded > limit) {
        co_return std::unexpected(last_error ? *last_error
                                             : ProviderError::rate_limit_exceeded(
                                                   fmt::format("Exceeded max retries ({}) for 529", limit)));
      }
      warn(fmt::format("529 (attempt {}/{}): {}", overloaded, limit, kOverloaded));
      last_error = ProviderError::rate_limit_exceeded(std::string(kOverloaded));
      co_await async::sleep_for(settings_.retry.delay_for_attempt(overloaded));
      continue;
    }
    if (status == 401 || status == 403) {
      const std::string refused = "Authentication failed with status: " + status_name(status);
      // A refusal after the one reload is final: 401, reload, 401 again returns the authentication
      // error.
      if (reloaded) co_return std::unexpected(ProviderError::authentication(refused));
      reloaded = true;
      auto reload_op = auth_->reload();
      auto again = co_await std::move(reload_op);
      if (again) {
        info(fmt::format("Vertex AI returned {}; reloaded gcloud credentials and retrying", status_name(status)));
        continue;
      }
      warn(fmt::format("Failed to reload gcloud credentials after {}: {}", status_name(status), again.error().display()));
      co_return std::unexpected(ProviderError::authentication(refused));
    }
    if (status == 200) co_return std::move(response);

    // The address goes into the error text, so it passes through sanitize_url first.
    const std::string where = http::sanitize_url(response.url.empty() ? *url : response.url);
    auto text = co_await http::read_body_text(response);
    std::optional<Json> parsed;
    // Parsing with exceptions off: a body that is not JSON leaves parsed empty, and the error is
    // then built without it.
    if (auto j = Json::parse(text.value_or(""), nullptr, false); !j.is_discarded()) parsed = std::move(j);
    co_return std::unexpected(http::provider_error_from_status(status, parsed, where));
  }
}

}  // namespace tovan::gcpvertexai
