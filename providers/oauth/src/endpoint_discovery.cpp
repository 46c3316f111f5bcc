/*
 * Finds a server's authorization and token endpoints in its metadata document, and decides which
 * addresses the flow may talk to. The host text becomes a metadata URL, the URL must pass the
 * transport check, and the client built for it gets a redirect policy that matches the result. The
 * token endpoint named in the answer passes the same check before discovery succeeds.
 */
#include "tovan/oauth/endpoint_discovery.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/http/reference_resolution.hpp"
#include "tovan/http/web_host.hpp"

namespace tovan::oauth {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// The parsed view refers to the text held in the local read, so the result is copied into a url
// that owns its characters.
Result<boost::urls::url> parse_absolute(std::string_view text) {
  // The parser's reason is the error, as a browser would give it.
  auto read = http::web_url(text);
  if (!read) return fail(read.error());
  auto u = boost::urls::parse_absolute_uri(*read);
  if (!u) return fail(u.error().message());
  return boost::urls::url(*u);
}

}  // namespace

Result<bool> check_endpoint_transport(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return fail(std::string(kTransportRefused));
  const auto scheme = u->scheme();
  if (iequals(scheme, "https")) return false;
  if (iequals(scheme, "http")) {
    // The host as a browser reads it, so that 127.1 or 0x7f.0.0.1 is the loopback address too.
    if (http::is_loopback_host(u->encoded_host())) return true;
  }
  return fail(std::string(kTransportRefused));
}

Result<http::HttpClientPtr> endpoint_http_client(std::string_view url) {
  TOVAN_TRY(auto loopback, check_endpoint_transport(url));
  http::ClientOptions options;
  // Loopback: no proxy, redirects kept to https or loopback http; else https only.
  options.redirects = loopback ? http::RedirectPolicy::loopback() : http::RedirectPolicy::https_only();
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return fail(client.error());
  return *client;
}

// Returns the normalized address together with its client, so that the caller sends to the same
// text that was checked.
Result<std::pair<std::string, http::HttpClientPtr>> token_endpoint_client(std::string_view endpoint) {
  TOVAN_TRY(auto u, parse_absolute(endpoint));
  std::string text(u.buffer());
  TOVAN_TRY(auto client, endpoint_http_client(text));
  return std::pair{std::move(text), std::move(client)};
}

// Resolution replaces what follows the last slash of the host's path: /sub leads to /oidc/...,
// while /sub/ leads to /sub/oidc/....
Result<std::string> metadata_url(std::string_view host) {
  TOVAN_TRY(auto base, parse_absolute(host));
  auto resolved = http::resolve_reference(base.buffer(), "oidc/.well-known/oauth-authorization-server");
  if (!resolved) return fail("Invalid OIDC URL: " + resolved.error());
  return std::move(*resolved);
}

// Rewords one redirect failure in terms of this flow. The match is on the exact message text, so a
// changed wording in the HTTP layer would pass through here unaltered.
std::string describe(const http::HttpError& error) {
  if (error.kind == http::HttpErrorKind::Redirect && error.message == "redirect violates the loopback transport policy") {
    http::HttpError mine = error;
    mine.message = "redirect violates the OAuth endpoint transport policy";
    return mine.display();
  }
  return error.display();
}

Task<Result<AuthServerEndpoints>> discover_endpoints(std::string host) {
  TOVAN_CO_TRY(auto url, metadata_url(host));
  TOVAN_CO_TRY(auto client, endpoint_http_client(url));
  http::HttpRequest req;
  // Copied, not moved, because the status error below still names the address.
  req.url = url;
  auto sent = co_await (client)->send(std::move(req));
  if (!sent) co_return fail(describe(sent.error()));
  if (sent->status < 200 || sent->status > 299) co_return fail("Failed to get OIDC configuration from " + url);
  auto body = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (!body) co_return fail(body.error().display());
  // The last argument turns exceptions off: malformed text gives a discarded value, which is
  // tested next.
  auto doc = nlohmann::json::parse(*body, nullptr, false);
  if (doc.is_discarded()) co_return fail("Failed to decode the OIDC configuration: the body is not JSON");
  auto member = [&](const char* name) -> std::optional<std::string> {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto authorization = member("authorization_endpoint");
  if (!authorization) co_return fail("authorization_endpoint not found in OIDC configuration");
  auto token = member("token_endpoint");
  if (!token) co_return fail("token_endpoint not found in OIDC configuration");
  // Only success or failure matters here and the client is dropped. A token endpoint that cannot
  // be used thus ends the flow before the user is sent to a browser.
  TOVAN_CO_TRY_VOID(token_endpoint_client(*token));
  co_return AuthServerEndpoints{std::move(*authorization), std::move(*token)};
}

}  // namespace tovan::oauth
