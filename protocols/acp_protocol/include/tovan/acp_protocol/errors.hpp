#pragma once
// The error objects ACP answers with: JSON-RPC error objects whose message is always the
// standard text of the code, with the explanation in `data`. Wire records only.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/base/json.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::acp_protocol {

using Error = mcp::ErrorObject;
using RequestId = mcp::RequestId;

namespace error_code {
using mcp::error_code::internal_error;
using mcp::error_code::invalid_params;
using mcp::error_code::invalid_request;
using mcp::error_code::method_not_found;
using mcp::error_code::parse_error;
inline constexpr int auth_required = -32000;
inline constexpr int resource_not_found = -32002;
inline constexpr int request_cancelled = -32800;
}  // namespace error_code

// The standard message of a code ("Invalid params"); "Unknown error" for a code of its own.
[[nodiscard]] std::string_view standard_message(int code);

// An error of `code` with its standard message.
[[nodiscard]] Error make_error(int code, std::optional<Json> data = std::nullopt);

[[nodiscard]] inline Error parse_error(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::parse_error, std::move(data));
}
[[nodiscard]] inline Error invalid_request(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::invalid_request, std::move(data));
}
[[nodiscard]] inline Error method_not_found(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::method_not_found, std::move(data));
}
[[nodiscard]] inline Error invalid_params(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::invalid_params, std::move(data));
}
[[nodiscard]] inline Error internal_error(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::internal_error, std::move(data));
}
[[nodiscard]] inline Error auth_required(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::auth_required, std::move(data));
}
[[nodiscard]] inline Error resource_not_found(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::resource_not_found, std::move(data));
}
[[nodiscard]] inline Error request_cancelled(std::optional<Json> data = std::nullopt) {
  return make_error(error_code::request_cancelled, std::move(data));
}

// -32602 for params a route could not read: data {"error": <decoder's text>, "json":
// <the params as received, null when absent>, "phase": "deserialization"}.
[[nodiscard]] Error params_decode_error(std::string_view decoder_text, const std::optional<Json>& params);

// -32603 whose data is the text "<context>: <cause>".
[[nodiscard]] Error internal_error_with_context(std::string_view context, std::string_view cause);

}  // namespace tovan::acp_protocol
