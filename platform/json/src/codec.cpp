/*
 * Turns a JSON node into a C++ value, or into an error that tells what was found and what was
 * expected. A value of the wrong kind gives invalid_type, while an integer outside the range gives
 * invalid_value. The integer readers take no floats, so 5.0 fails there, whereas the float codecs
 * take integers as well.
 */
#include "tovan/json/codec.hpp"

#include <fmt/format.h>

namespace tovan::json {

Result<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view name) {
  const Json& v = n.value();
  // This test comes first because is_number_integer is also true for unsigned values; read as a
  // signed number, 2^63 would come out negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return std::unexpected(n.invalid_value(name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < min || i > max) return std::unexpected(n.invalid_value(name));
    return i;
  }
  return std::unexpected(n.invalid_type(name));
}

Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view name) {
  const Json& v = n.value();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(n.invalid_value(name));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 as unsigned becomes the largest 64-bit value
    // and would pass when max is that large.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return std::unexpected(n.invalid_value(name));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(n.invalid_type(name));
}

Result<bool> Codec<bool>::decode(const Node& n) {
  if (!n.value().is_boolean()) return std::unexpected(n.invalid_type("a boolean"));
  return n.value().get<bool>();
}

Result<std::string> Codec<std::string>::decode(const Node& n) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string"));
  return n.value().get_ref<const std::string&>();
}

Result<double> Codec<double>::decode(const Node& n) {
  if (!n.value().is_number()) return std::unexpected(n.invalid_type("f64"));
  return n.value().get<double>();
}

Result<float> Codec<float>::decode(const Node& n) {
  if (!n.value().is_number()) return std::unexpected(n.invalid_type("f32"));
  return static_cast<float>(n.value().get<double>());
}

Result<Json> Codec<Json>::decode(const Node& n) { return n.value(); }

Result<Json> object_value(const Node& n) {
  if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
  return n.value();
}

Result<Json> array_value(const Node& n) {
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  return n.value();
}

Result<Json> any_value(const Node& n) { return n.value(); }

}  // namespace tovan::json
