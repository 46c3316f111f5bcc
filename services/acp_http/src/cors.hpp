#pragma once
// The two CORS layers: the ACP one echoes an origin the policy allows and exposes the
// connection and session headers; the shared one allows every origin.

#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "tovan/acp_http/origin_policy.hpp"

namespace tovan::acp_http::cors {

enum class Layer { acp, shared };

// A CORS preflight: OPTIONS with an Origin and Access-Control-Request-Method.
[[nodiscard]] bool is_preflight(std::string_view method, const boost::beast::http::fields& request);
// Adds the layer's headers to a response (`preflight`: the answer to a preflight).
void apply(Layer layer, const AllowedOrigins& policy, const boost::beast::http::fields& request, bool preflight,
           boost::beast::http::fields& response);

}  // namespace tovan::acp_http::cors
