#pragma once
// How the generic OAuth flow finds its two endpoints (the authorization-server metadata
// document under the host) and the one transport rule for every client that talks to
// them: HTTPS, or plain HTTP to a loopback host only.

#include <string>
#include <string_view>
#include <utility>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/http/http_client.hpp"

namespace tovan::oauth {

using async::Task;

struct AuthServerEndpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
};

inline constexpr std::string_view kTransportRefused = "OAuth endpoint must use HTTPS unless it targets loopback";

// True for an allowed plain-HTTP loopback URL, false for https; else the refusal.
Result<bool> check_endpoint_transport(std::string_view url);

// A client that refuses what the policy refuses, requests and redirects alike.
Result<http::HttpClientPtr> endpoint_http_client(std::string_view url);

// The endpoint parsed as an absolute URL, and a client for it.
Result<std::pair<std::string, http::HttpClientPtr>> token_endpoint_client(std::string_view endpoint);

// "oidc/.well-known/oauth-authorization-server" resolved against the host.
Result<std::string> metadata_url(std::string_view host);

Task<Result<AuthServerEndpoints>> discover_endpoints(std::string host);

// A client error in the flow's own words: a redirect the policy stopped reads as such.
std::string describe(const http::HttpError& error);

}  // namespace tovan::oauth
