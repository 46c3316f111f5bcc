#pragma once
// Reading a method's params into its record, with the error ACP answers for params that
// do not fit (-32602 "Invalid params", phase "deserialization").

#include <expected>
#include <optional>
#include <utility>

#include <tovan/json/json.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

// How the records of the program's own methods read their params: as the other records,
// except that an array may end before any member that is not required.
inline constexpr json::RecordForm kCustomRecord{.optional_may_end = true};

// Absent params read as null.
template <class T>
std::expected<T, Error> decode_params(const std::optional<Json>& params) {
  static const Json null_value;
  auto decoded = json::from_value<T>(params ? *params : null_value);
  if (!decoded) return std::unexpected(params_decode_error(decoded.error().text(), params));
  return std::move(*decoded);
}

}  // namespace tovan::acp_protocol
