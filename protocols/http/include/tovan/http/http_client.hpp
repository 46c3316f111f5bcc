#pragma once
// The HTTP client under every provider: libcurl on a transfer thread of its own, results
// handed back to the awaiting coroutine on its executor. One client holds the settings
// shared by its requests (default headers, TLS, proxies, redirects); connections are
// pooled process-wide.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/http/http_error.hpp"
#include "tovan/http/multipart_form.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/provider/body_source.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::http {

using async::Task;
using Clock = std::chrono::steady_clock;

struct TlsConfig {
  std::optional<std::string> client_cert_path;
  std::optional<std::string> client_key_path;
  std::optional<std::string> ca_cert_path;
};

// Which addresses a client may reach and how it follows redirects.
enum class TransportPolicy {
  Standard,
  // Every request and redirect must use https.
  HttpsOnly,
  // No proxy; redirects only to https, or to http on localhost, 127.x.x.x or ::1.
  Loopback,
  // Redirects only within one origin (scheme, host, port).
  SameOrigin,
};

struct RedirectPolicy {
  // 0 turns redirects off: a 3xx answer is returned as it is.
  int max_redirects = 10;
  TransportPolicy transport = TransportPolicy::Standard;
  // SameOrigin: the origin as a URL ("https://host:port"); the first request's when absent.
  std::optional<std::string> origin;

  static RedirectPolicy loopback() { return {10, TransportPolicy::Loopback, std::nullopt}; }
  static RedirectPolicy same_origin(std::optional<std::string> origin = std::nullopt) {
    return {9, TransportPolicy::SameOrigin, std::move(origin)};
  }
  static RedirectPolicy https_only() { return {10, TransportPolicy::HttpsOnly, std::nullopt}; }
};

struct ClientOptions {
  HeaderMap default_headers;
  std::optional<TlsConfig> tls;
  RedirectPolicy redirects;
  std::chrono::milliseconds connect_timeout{30'000};
  // Where HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY are read (either case);
  // null means this process's environment.
  const os::Environment* environment = nullptr;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::string body;
  // Sent in place of `body` when set: a body the caller keeps for another attempt, which
  // the transfer then shares instead of copying.
  std::shared_ptr<const std::string> shared_body;
  // Sent in place of `body` when set: a body read as it is sent, from its start by each
  // transfer, and never read once the answer is handed back.
  std::shared_ptr<const provider::BodySource> source;
  // Sent as multipart/form-data in place of `body` when set.
  std::optional<MultipartForm> form;
  // Total time-out over connection, head and body; none means no time-out of its own.
  std::optional<std::chrono::milliseconds> timeout;
  // Header names that never go to another origin on a redirect, beside Authorization,
  // Proxy-Authorization and Cookie.
  std::vector<std::string> sensitive_headers;
  // Set when building the request failed; sending then fails with this error.
  std::optional<HttpError> build_error;
};

// Reads a response body as it arrives.
class BodyReader {
public:
  virtual ~BodyReader() = default;
  // The next piece of the (decoded) body, nothing at its end, or an error. With a
  // deadline, a piece that has not arrived by then fails with a Timeout error.
  virtual Task<std::expected<std::optional<std::string>, HttpError>> next(
      std::optional<Clock::time_point> deadline = std::nullopt) = 0;
  // How many bytes of the body have arrived so far, taken by next() or not.
  [[nodiscard]] virtual std::uint64_t received() const = 0;
};

struct HttpResponse {
  int status = 0;
  HeaderMap headers;
  std::string url;  // the final URL after redirects
  // The instant by which the body must be read (deadline mode).
  std::optional<Clock::time_point> deadline;
  std::unique_ptr<BodyReader> body;
};

class HttpClient {
public:
  // Fails with the TLS messages ("Failed to read client certificate: ..." and so on).
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(ClientOptions options);
  virtual ~HttpClient() = default;

  // Sends the request and returns once the head of the final response has arrived.
  virtual Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request) = 0;
  [[nodiscard]] virtual const ClientOptions& options() const = 0;
};

using HttpClientPtr = std::shared_ptr<HttpClient>;

// Reads the whole body into memory; fails past `limit` bytes with kind Body.
Task<std::expected<std::string, HttpError>> read_all(HttpResponse& response, std::size_t limit);

}  // namespace tovan::http
