#pragma once
// The params of the program's own methods: undecodable params are -32602 "Invalid
// params" with the decoder's text alone as `data` (the standard methods answer with an
// object naming the phase instead).

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/json/json.hpp>
#include <tovan/json/object_reader.hpp>

namespace tovan::acp::server {

// Absent params read as null.
template <class T>
std::expected<T, acp_protocol::Error> decode_custom_params(const std::optional<Json>& params) {
  static const Json null_value;
  auto decoded = json::from_value<T>(params ? *params : null_value);
  if (!decoded) return std::unexpected(acp_protocol::invalid_params(Json(decoded.error().text())));
  return std::move(*decoded);
}

// A count or size over the whole unsigned 64-bit range, named "usize" in its errors;
// the optional form reads null as none.
inline json::Result<std::uint64_t> read_usize(const json::Node& node) {
  return json::read_unsigned(node, std::numeric_limits<std::uint64_t>::max(), "usize");
}
inline json::Result<std::optional<std::uint64_t>> read_optional_usize(const json::Node& node) {
  if (node.is_null()) return std::optional<std::uint64_t>();
  TOVAN_TRY(auto value, read_usize(node));
  return std::optional<std::uint64_t>(value);
}

// Params of one required text field under the method's own record name, which clients
// see in decoding errors ("struct AppsDeleteRequest", ...).
template <const char* Key, const char* Record>
struct TextFieldRequest {
  std::string value;
  static json::Result<TextFieldRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, Record);
    TextFieldRequest out;
    out.value = r.required<std::string>(Key);
    return r.finish(std::move(out));
  }
};

}  // namespace tovan::acp::server
