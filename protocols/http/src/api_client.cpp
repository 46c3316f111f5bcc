/*
 * Turns a client's settings and one request into an HTTP call. The setters consume the client and
 * hand it on; those whose setting belongs to the transport (default headers, redirects) rebuild it
 * through build_client, while query pairs, extra headers and the decorator are read at each send.
 * Every GET and POST ends in send, which builds the URL, merges headers, decorates, authenticates,
 * attaches the body and transmits, in that order. These are coroutines on a const client, so the
 * client must outlive each call.
 */
#include "tovan/http/api_client.hpp"
#include "tovan/http/web_host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/http/reference_resolution.hpp"

namespace tovan::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using provider::ProviderError;

namespace {

// A header the request line could not carry is refused when it is set, not at the first
// request, where it would only surface as a failed transfer.
std::expected<void, std::string> check_header(const std::string& name, const std::string& value) {
  if (!valid_header_name(name)) return std::unexpected("invalid HTTP header name: " + name);
  // The message leaves the value out, since it may be a secret.
  if (!valid_header_value(value)) return std::unexpected(std::string("failed to parse header value"));
  return {};
}

}  // namespace

std::expected<ApiRequest, std::string> ApiRequest::header(std::string name, std::string value) && {
  TOVAN_TRY_VOID(check_header(name, value));
  headers_.set(std::move(name), std::move(value));
  return std::move(*this);
}

std::expected<ApiClient, std::string> ApiClient::create(std::string host, ApiAuth auth, std::chrono::seconds timeout,
                                                        std::optional<TlsConfig> tls,
                                                        const os::Environment* environment) {
  ApiClient c;
  c.host_ = std::move(host);
  c.auth_ = std::move(auth);
  c.timeout_ = timeout;
  c.tls_ = std::move(tls);
  c.environment_ = environment;
  TOVAN_TRY_VOID(c.build_client());
  return c;
}

// Only a key in a named header narrows the redirects; with other authentication this is the same
// as create. The transport is built twice for a keyed client, first by create and again by
// with_redirects. A later with_redirects call replaces the origin-bound policy.
std::expected<ApiClient, std::string> ApiClient::create_origin_bound(std::string host, ApiAuth auth,
                                                                     std::chrono::seconds timeout,
                                                                     std::optional<TlsConfig> tls) {
  // Read before auth is moved into create; host is passed by copy because the origin is still to
  // be taken from it.
  const bool keyed = std::holds_alternative<ApiKey>(auth);
  auto client = create(host, std::move(auth), timeout, std::move(tls));
  if (!client || !keyed) return client;
  auto read = web_url(host);
  if (!read) return std::unexpected("Invalid base URL: " + read.error());
  auto url = boost::urls::parse_uri(*read);
  if (!url) return std::unexpected("Invalid base URL: " + url.error().message());
  std::string origin = std::string(url->scheme()) + "://" + std::string(url->encoded_host_and_port());
  return std::move(*client).with_redirects(RedirectPolicy::same_origin(std::move(origin)));
}

// The transport gets a copy of the settings, so a change to any of the four has no effect until
// this runs again. client_ is replaced only on success.
std::expected<void, std::string> ApiClient::build_client() {
  ClientOptions o;
  o.default_headers = default_headers_;
  o.tls = tls_;
  o.redirects = redirects_;
  o.environment = environment_;
  TOVAN_TRY(auto client, HttpClient::create(std::move(o)));
  client_ = std::move(client);
  return {};
}

ApiClient ApiClient::with_auth_provider(std::shared_ptr<const RequestDecorator> decorator) && {
  decorator_ = std::move(decorator);
  return std::move(*this);
}

std::expected<ApiClient, std::string> ApiClient::with_default_headers(HeaderMap headers) && {
  // Every field is checked before any is stored, so one bad header leaves the earlier defaults in
  // place.
  for (const auto& [name, value] : headers.fields()) {
    TOVAN_TRY_VOID(check_header(name, value));
  }
  default_headers_ = std::move(headers);
  TOVAN_TRY_VOID(build_client());
  return std::move(*this);
}

std::expected<ApiClient, std::string> ApiClient::with_header(std::string name, std::string value) && {
  TOVAN_TRY_VOID(check_header(name, value));
  default_headers_.set(std::move(name), std::move(value));
  TOVAN_TRY_VOID(build_client());
  return std::move(*this);
}

// Replaces the whole list from an earlier call. No rebuild is needed, as send merges these into
// each request.
ApiClient ApiClient::with_headers(std::vector<std::pair<std::string, std::string>> headers) && {
  extra_headers_ = std::move(headers);
  return std::move(*this);
}

ApiClient ApiClient::with_query_params(std::vector<std::pair<std::string, std::string>> params) && {
  query_params_ = std::move(params);
  return std::move(*this);
}

std::expected<ApiClient, std::string> ApiClient::with_redirects(RedirectPolicy policy) && {
  redirects_ = policy;
  TOVAN_TRY_VOID(build_client());
  return std::move(*this);
}

std::expected<std::string, std::string> ApiClient::build_url(std::string_view path) const {
  // The base comes from a setting or a provider file: read as a browser reads it, and
  // say which value is no URL.
  auto read = web_url(host_);
  if (!read) return std::unexpected(fmt::format("Invalid base URL '{}': {}", host_, read.error()));
  auto parsed = boost::urls::parse_uri(*read);
  if (!parsed) return std::unexpected(fmt::format("Invalid base URL '{}': {}", host_, parsed.error().message()));
  boost::urls::url base(*parsed);
  if (!base.encoded_path().empty() && !base.encoded_path().ends_with("/")) {
    base.set_encoded_path(std::string(base.encoded_path()) + "/");
  }
  TOVAN_TRY(auto resolved, resolve_reference(base.buffer(), path));
  boost::urls::url joined(boost::urls::parse_uri(resolved).value());
  // The fixed pairs go after any query the path brought: "chat?a=1" with the pair k, "x y" ends in
  // "?a=1&k=x+y". Escaping keeps an "&" or "=" inside a value from starting another pair.
  if (!query_params_.empty()) {
    std::string query(joined.encoded_query());
    for (const auto& [name, value] : query_params_) {
      if (!query.empty() || joined.has_query()) {
        if (!query.empty()) query += '&';
      }
      query += form_escape(name) + "=" + form_escape(value);
    }
    joined.set_encoded_query(query);
  }
  return std::string(joined.buffer());
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::api_get(ApiRequest request) const {
  co_return co_await send("GET", std::move(request), nullptr);
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::api_post(ApiRequest request,
                                                                     const provider::Json& payload) const {
  // The payload is written out before anything is sent, so the transfer holds its own text and not
  // the caller's Json.
  auto text = std::make_shared<const std::string>(provider::compact(payload));
  co_return co_await send("POST", std::move(request), std::move(text));
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::api_post_json_text(
    ApiRequest request, std::shared_ptr<const std::string> payload) const {
  co_return co_await send("POST", std::move(request), std::move(payload));
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::api_post_json_source(
    ApiRequest request, std::shared_ptr<const provider::BodySource> payload) const {
  co_return co_await send("POST", std::move(request), nullptr, std::nullopt, std::move(payload));
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::api_post_form(ApiRequest request,
                                                                          MultipartForm form) const {
  co_return co_await send("POST", std::move(request), nullptr, std::move(form));
}

Task<std::expected<HttpResponse, ProviderError>> ApiClient::send(std::string method, ApiRequest request,
                                                                 std::shared_ptr<const std::string> body,
                                                                 std::optional<MultipartForm> form,
                                                                 std::shared_ptr<const provider::BodySource> source) const {
  auto url = build_url(request.path_);
  if (!url) co_return std::unexpected(ProviderError::execution_error(url.error()));
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(*url);
  req.headers = request.headers_;
  // The request's own headers win, whatever their letter case. Each added field counts for the
  // next check, so of two extra headers with one name the first is sent.
  for (const auto& [name, value] : extra_headers_) {
    if (!req.headers.contains(name)) req.headers.add(name, value);
  }
  // In deadline mode the transport gets no time-out; the timer below covers the head and the
  // response's deadline the body.
  if (!request.deadline_) req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_);
  // Runs before authentication, so the decorator does not see the credential, and a header it sets
  // under the same name is overwritten.
  if (decorator_) {
    if (auto r = decorator_->decorate(req); !r) co_return std::unexpected(ProviderError::execution_error(r.error()));
  }
  auto add_auth = [&](std::string name, std::string value) {
    if (!valid_header_name(name) || !valid_header_value(value)) {
      // A bad credential is recorded instead of returned, with a message that does not repeat it
      // and a URL stripped of user info and query.
      req.build_error = HttpError{HttpErrorKind::Builder, "invalid authentication header", sanitize_url(req.url), {}};
      return;
    }
    // Naming the header here keeps a redirect from taking it to another origin. The push must come
    // before the name is moved.
    req.sensitive_headers.push_back(name);
    req.headers.set(std::move(name), std::move(value));
  };
  if (const auto* bearer = std::get_if<BearerToken>(&auth_)) {
    add_auth("Authorization", "Bearer " + bearer->token);
  } else if (const auto* key = std::get_if<ApiKey>(&auth_)) {
    add_auth(key->header_name, key->key);
  } else if (const auto* hp = std::get_if<HeaderProvider>(&auth_)) {
    auto pair = co_await hp->provider->auth_header();
    if (!pair) co_return std::unexpected(ProviderError::execution_error(pair.error()));
    add_auth(std::move(pair->first), std::move(pair->second));
  }
  if (body || source) {
    req.shared_body = std::move(body);
    req.source = std::move(source);
    // JSON is only the default: a content type from the request, the extra headers or the
    // decorator stays. A form gets none here, because the client picks the boundary when it
    // encodes the parts.
    if (!req.headers.contains("content-type")) req.headers.add("Content-Type", "application/json");
  }
  if (form) req.form = std::move(*form);
  if (!request.deadline_) {
    auto resp = co_await client_->send(std::move(req));
    if (!resp) co_return std::unexpected(from_http_error(resp.error()));
    co_return std::move(*resp);
  }
  // Checked here so that no timer is started for a request that cannot go out; without a deadline,
  // the client's send reports it.
  if (req.build_error) co_return std::unexpected(from_http_error(*req.build_error));
  // The span starts after the auth header has been obtained, so a slow provider does not use it
  // up.
  const auto deadline = Clock::now() + timeout_;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  // Whichever finishes first cancels the other. as_tuple makes the timer hand back its error code
  // instead of throwing. Index 1 below means the timer won.
  auto r = co_await (client_->send(std::move(req)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) {
    co_return std::unexpected(
        ProviderError::network_error("Request timed out — check your network connection and try again."));
  }
  auto resp = std::move(std::get<0>(r));
  if (!resp) co_return std::unexpected(from_http_error(resp.error()));
  // The same instant goes on to whoever reads the body: if the head took 5 of 600 seconds, 595 are
  // left.
  resp->deadline = deadline;
  co_return std::move(*resp);
}

// Nothing in send calls this: a 401 comes back as an ordinary response, and the caller decides
// whether to refresh and send again.
Task<std::expected<void, std::string>> ApiClient::refresh_credentials() const {
  if (const auto* hp = std::get_if<HeaderProvider>(&auth_)) {
    co_return co_await hp->provider->refresh();
  }
  co_return std::unexpected(std::string("credential refresh not supported"));
}

}  // namespace tovan::http
