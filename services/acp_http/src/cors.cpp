/*
 * Decides which cross-origin headers a response carries. The shared layer answers the same for any
 * origin, so it never consults the policy. The ACP layer names the caller's origin only after the
 * policy accepts it, then adds either the preflight permissions or the list of readable headers.
 */
#include "cors.hpp"

namespace tovan::acp_http::cors {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kMethods = "GET,POST,DELETE,OPTIONS";
constexpr std::string_view kAcpHeaders =
    "content-type,accept,x-secret-key,acp-connection-id,acp-session-id,sec-websocket-version,sec-websocket-key,"
    "connection,upgrade";
constexpr std::string_view kSharedHeaders = "content-type,accept,x-secret-key";
constexpr std::string_view kExposed = "acp-connection-id,acp-session-id";

}  // namespace

bool is_preflight(std::string_view method, const bhttp::fields& request) {
  return method == "OPTIONS" && request.find(bhttp::field::origin) != request.end() &&
         request.find(bhttp::field::access_control_request_method) != request.end();
}

void apply(Layer layer, const AllowedOrigins& policy, const bhttp::fields& request, bool preflight,
           bhttp::fields& response) {
  const auto origin = request.find(bhttp::field::origin);
  if (layer == Layer::shared) {
    response.set(bhttp::field::access_control_allow_origin, "*");
    if (preflight) {
      response.set(bhttp::field::access_control_allow_methods, kMethods);
      response.set(bhttp::field::access_control_allow_headers, kSharedHeaders);
    }
    response.set(bhttp::field::vary, "origin, access-control-request-method, access-control-request-headers");
    return;
  }
  // Set before the origin is looked at, so refused and origin-less answers carry it too; without
  // it a cache could hand one origin's answer to another.
  response.set(bhttp::field::vary, "origin, access-control-request-method, access-control-request-headers");
  if (origin == request.end()) return;
  const std::string_view value(origin->value().data(), origin->value().size());
  // A refused origin gets no error here: the allow header is just absent, and the browser then
  // withholds the answer from the page.
  if (!is_origin_allowed(policy, value)) return;
  response.set(bhttp::field::access_control_allow_origin, value);
  if (preflight) {
    response.set(bhttp::field::access_control_allow_methods, kMethods);
    response.set(bhttp::field::access_control_allow_headers, kAcpHeaders);
  } else {
    response.set(bhttp::field::access_control_expose_headers, kExposed);
  }
}

}  // namespace tovan::acp_http::cors
