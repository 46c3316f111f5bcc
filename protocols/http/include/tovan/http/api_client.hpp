#pragma once
// The one HTTP client through which every HTTP provider talks to its API: base URL,
// fixed query pairs, default headers, authentication, time-out, TLS and an optional
// request decorator. Responses come back whatever their status; http_status decides
// what a status means.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovan/http/http_client.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::http {

// Supplies one authentication header per request, and can refresh what it supplies.
class AuthHeaderProvider {
public:
  virtual ~AuthHeaderProvider() = default;
  virtual Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() = 0;
  virtual Task<std::expected<void, std::string>> refresh() {
    co_return std::unexpected(std::string("credential refresh not supported"));
  }
};

// Changes a pending request before it is authenticated (for example an agent-session-id
// header). Called from several tasks at once.
class RequestDecorator {
public:
  virtual ~RequestDecorator() = default;
  virtual std::expected<void, std::string> decorate(HttpRequest& request) const = 0;
};

struct NoAuth {};
struct BearerToken {
  std::string token;
};
struct ApiKey {
  std::string header_name;
  std::string key;
};
struct HeaderProvider {
  std::shared_ptr<AuthHeaderProvider> provider;
};
using ApiAuth = std::variant<NoAuth, BearerToken, ApiKey, HeaderProvider>;

class ApiClient;

class ApiRequest {
public:
  // Adds a header, replacing earlier values of the name; fails on an invalid name or value.
  std::expected<ApiRequest, std::string> header(std::string name, std::string value) &&;
  // One deadline over head and body instead of the client's total time-out.
  ApiRequest with_deadline() && {
    deadline_ = true;
    return std::move(*this);
  }

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const HeaderMap& headers() const { return headers_; }
  [[nodiscard]] bool deadline() const { return deadline_; }

private:
  friend class ApiClient;
  explicit ApiRequest(std::string path) : path_(std::move(path)) {}
  std::string path_;
  HeaderMap headers_;
  bool deadline_ = false;
};

class ApiClient {
public:
  // `timeout` is the per-request total time-out (or the deadline span).
  static std::expected<ApiClient, std::string> create(std::string host, ApiAuth auth, std::chrono::seconds timeout,
                                                      std::optional<TlsConfig> tls = std::nullopt,
                                                      const os::Environment* environment = nullptr);

  // As `create`; a client whose key travels in a named header (`ApiKey`) follows redirects
  // only within the host's origin, so no redirect can carry the key elsewhere. Fails with
  // "Invalid base URL: ..." when the host is not a URL.
  static std::expected<ApiClient, std::string> create_origin_bound(std::string host, ApiAuth auth,
                                                                   std::chrono::seconds timeout,
                                                                   std::optional<TlsConfig> tls = std::nullopt);

  ApiClient with_auth_provider(std::shared_ptr<const RequestDecorator> decorator) &&;
  std::expected<ApiClient, std::string> with_default_headers(HeaderMap headers) &&;
  std::expected<ApiClient, std::string> with_header(std::string name, std::string value) &&;
  ApiClient with_query_params(std::vector<std::pair<std::string, std::string>> params) &&;
  // Headers each request gets unless it sets the name itself; not checked until sent.
  ApiClient with_headers(std::vector<std::pair<std::string, std::string>> headers) &&;
  std::expected<ApiClient, std::string> with_redirects(RedirectPolicy policy) &&;

  [[nodiscard]] ApiRequest request(std::string path) const { return ApiRequest(std::move(path)); }
  [[nodiscard]] std::expected<std::string, std::string> build_url(std::string_view path) const;

  // Errors come back as the provider error the user sees: transport failures classified,
  // URL, decorator and header-provider failures as ExecutionError with their text.
  Task<std::expected<HttpResponse, provider::ProviderError>> api_get(ApiRequest request) const;
  Task<std::expected<HttpResponse, provider::ProviderError>> api_post(ApiRequest request,
                                                                      const provider::Json& payload) const;
  // The same with the payload already written as JSON text, shared with a caller that
  // keeps it for a retry: each attempt sends it without a copy.
  Task<std::expected<HttpResponse, provider::ProviderError>> api_post_json_text(
      ApiRequest request, std::shared_ptr<const std::string> payload) const;
  // The same with the payload read as it is sent: each attempt reads it from its start,
  // and nothing reads it once the attempt's answer is back.
  Task<std::expected<HttpResponse, provider::ProviderError>> api_post_json_source(
      ApiRequest request, std::shared_ptr<const provider::BodySource> payload) const;
  // The form as a multipart/form-data POST.
  Task<std::expected<HttpResponse, provider::ProviderError>> api_post_form(ApiRequest request,
                                                                           MultipartForm form) const;
  // Runs the header provider's refresh; other authentication cannot be refreshed.
  Task<std::expected<void, std::string>> refresh_credentials() const;

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::chrono::seconds timeout() const { return timeout_; }

private:
  ApiClient() = default;
  std::expected<void, std::string> build_client();
  Task<std::expected<HttpResponse, provider::ProviderError>> send(std::string method, ApiRequest request,
                                                                  std::shared_ptr<const std::string> body,
                                                                  std::optional<MultipartForm> form = std::nullopt,
                                                                  std::shared_ptr<const provider::BodySource> source = nullptr) const;

  std::string host_;
  std::vector<std::pair<std::string, std::string>> query_params_;
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  HeaderMap default_headers_;
  ApiAuth auth_;
  std::chrono::seconds timeout_{600};
  std::optional<TlsConfig> tls_;
  RedirectPolicy redirects_;
  std::shared_ptr<const RequestDecorator> decorator_;
  const os::Environment* environment_ = nullptr;
  HttpClientPtr client_;
};

}  // namespace tovan::http
