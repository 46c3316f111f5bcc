/*
 * Converts parsed configuration values to C++ types and back, with the type chosen at compile
 * time. Callers use decode_value and encode_value, which pick the ValueCodec for the type; the
 * optional, list and map codecs call them again for what they hold, so nested types need no extra
 * code. Scalar and container decoders look through tags before testing the kind. An inner decode
 * that fails ends the outer one, so no partly filled container is returned. The codecs keep no
 * state.
 */
#pragma once
// Structural decoding of configuration values into the type a caller asks for, and the
// reverse. Text decodes only from text, a boolean only from a boolean, an integer only
// from an integer in range, a floating-point number from any number. A failure is the
// decoder's message, such as "invalid type: string \"x\", expected a boolean".
//
// A record type joins by specialising ValueCodec<T> with
//   static std::expected<T, std::string> decode(const YamlValue&, ValueSource);
//   static YamlValue encode(const T&);

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include "tovan/base/json.hpp"

#include "tovan/base/try.hpp"
#include "tovan/config/yaml_value.hpp"

namespace tovan::config {

// Where a value came from: a configuration file, or JSON (the environment, a text value
// re-read as JSON). A few record forms exist only in JSON.
enum class ValueSource { Yaml, Json };

// Left undefined, so asking for a type that has no codec fails to compile. Enable is the slot
// through which the enable_if specialisations below match whole families of types.
template <class T, class Enable = void>
struct ValueCodec;

// Container codecs pass `src` on to their elements, so a record deep inside a list still learns
// whether it came from JSON.
template <class T>
std::expected<T, std::string> decode_value(const YamlValue& v, ValueSource src = ValueSource::Yaml) {
  return ValueCodec<T>::decode(v, src);
}

template <class T>
YamlValue encode_value(const T& v) {
  return ValueCodec<T>::encode(v);
}

// For example, the integer 5 where a boolean is wanted gives "invalid type: integer `5`, expected
// a boolean".
inline std::string invalid_type(const YamlValue& found, std::string_view expected) {
  return "invalid type: " + describe_kind(found) + ", expected " + std::string(expected);
}

template <>
struct ValueCodec<bool> {
  static std::expected<bool, std::string> decode(const YamlValue& v, ValueSource) {
    // Nothing is converted: the text "true" and the integer 1 both fail here.
    if (const auto* b = v.untagged().as_bool()) return *b;
    return std::unexpected(invalid_type(v, "a boolean"));
  }
  static YamlValue encode(bool b) { return YamlValue(b); }
};

template <>
struct ValueCodec<std::string> {
  static std::expected<std::string, std::string> decode(const YamlValue& v, ValueSource) {
    if (const auto* s = v.untagged().as_string()) return *s;
    return std::unexpected(invalid_type(v, "a string"));
  }
  static YamlValue encode(const std::string& s) { return YamlValue(s); }
};

// Covers the integral types except bool, whose own codec accepts no numbers.
template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  // Builds the type's name for messages from its sign and width: std::uint16_t gives "u16",
  // std::int64_t gives "i64".
  static std::string name() {
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  }
  static std::expected<T, std::string> decode(const YamlValue& value, ValueSource) {
    const YamlValue& v = value.untagged();
    if (const auto* s = v.as_signed()) {
      // The `*s > 0` test comes before the cast to unsigned, where a negative number would turn
      // into a huge one. For an 8-bit unsigned T, -1 fails the lower bound and 300 fails the upper
      // one (255).
      if (*s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (*s > 0 && static_cast<std::uint64_t>(*s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *s, name()));
      }
      return static_cast<T>(*s);
    }
    // This alternative holds values above the signed 64-bit range, so in practice only an unsigned
    // 64-bit T can accept one.
    if (const auto* u = v.as_unsigned()) {
      if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *u, name()));
      }
      return static_cast<T>(*u);
    }
    // Floating-point values end here too: 5.0 is refused, not rounded to 5.
    return std::unexpected(invalid_type(value, name()));
  }
  static YamlValue encode(T i) {
    // Widening to a 64-bit type selects one YamlValue constructor; a std::uint32_t passed as it is
    // would be ambiguous between several.
    if constexpr (std::is_signed_v<T>) {
      return YamlValue(static_cast<std::int64_t>(i));
    } else {
      return YamlValue(static_cast<std::uint64_t>(i));
    }
  }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::expected<T, std::string> decode(const YamlValue& value, ValueSource) {
    const YamlValue& v = value.untagged();
    if (const auto* f = v.as_float()) return static_cast<T>(*f);
    // Integers are accepted as well, so a plain 1 in a file decodes as 1.0.
    if (const auto* s = v.as_signed()) return static_cast<T>(*s);
    if (const auto* u = v.as_unsigned()) return static_cast<T>(*u);
    return std::unexpected(invalid_type(value, sizeof(T) == 4 ? "f32" : "f64"));
  }
  // A 32-bit value is written as its shortest text (0.7, not 0.699999988079071).
  static YamlValue encode(T f) {
    if constexpr (sizeof(T) == 4) {
      // Formatting gives the shortest digits and strtod reads them as a double. Infinities and NaN
      // skip this and take the plain cast below.
      if (std::isfinite(f)) return YamlValue(std::strtod(fmt::format("{}", f).c_str(), nullptr));
    }
    return YamlValue(static_cast<double>(f));
  }
};

template <class T>
struct ValueCodec<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> decode(const YamlValue& v, ValueSource src) {
    // Null is tested first, so it means "no value" for any T. A value that is present must still
    // decode: text given for an optional integer is an error, not an empty optional.
    if (v.untagged().is_null()) return std::optional<T>();
    TOVAN_TRY(auto inner, decode_value<T>(v, src));
    return std::optional<T>(std::move(inner));
  }
  static YamlValue encode(const std::optional<T>& o) { return o ? encode_value(*o) : YamlValue(); }
};

template <class T>
struct ValueCodec<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const YamlValue& v, ValueSource src) {
    const auto* seq = v.untagged().as_sequence();
    // Null is not an empty list; a caller that allows null asks for an optional of the vector.
    if (!seq) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(seq->size());
    for (const auto& item : *seq) {
      TOVAN_TRY(auto d, decode_value<T>(item, src));
      out.push_back(std::move(d));
    }
    return out;
  }
  static YamlValue encode(const std::vector<T>& items) {
    YamlValue::Sequence seq;
    for (const auto& i : items) seq.push_back(encode_value(i));
    return YamlValue(std::move(seq));
  }
};

template <class T>
struct ValueCodec<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> decode(const YamlValue& v,
                                                                     ValueSource src) {
    const auto* m = v.untagged().as_mapping();
    if (!m) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, item] : *m) {
      const auto* key = k.untagged().as_string();
      // A key such as 5 or true fails the whole map instead of being turned into text.
      if (!key) return std::unexpected(invalid_type(k, "a string"));
      TOVAN_TRY(auto d, decode_value<T>(item, src));
      // If the mapping holds a key twice, the last value stays. The std::map sorts its keys, so a
      // decode followed by an encode loses the file's order; the YamlMapping codec below keeps it.
      out.insert_or_assign(*key, std::move(d));
    }
    return out;
  }
  static YamlValue encode(const std::map<std::string, T>& items) {
    YamlMapping m;
    for (const auto& [k, i] : items) m.set(k, encode_value(i));
    return YamlValue(std::move(m));
  }
};

template <>
struct ValueCodec<YamlValue> {
  // Hands the value over as it is, tags included, for callers that inspect it themselves.
  static std::expected<YamlValue, std::string> decode(const YamlValue& v, ValueSource) { return v; }
  static YamlValue encode(const YamlValue& v) { return v; }
};

// A mapping kept in file order, values undecoded.
template <>
struct ValueCodec<YamlMapping> {
  static std::expected<YamlMapping, std::string> decode(const YamlValue& v, ValueSource) {
    // A tag on the mapping itself is dropped, while tags on its keys and values stay.
    if (const auto* m = v.untagged().as_mapping()) return *m;
    return std::unexpected(invalid_type(v, "a map"));
  }
  static YamlValue encode(const YamlMapping& m) { return YamlValue(m); }
};

template <>
struct ValueCodec<Json> {
  static std::expected<Json, std::string> decode(const YamlValue& v, ValueSource) {
    // Fails when the value has no JSON form, such as a mapping with a key that is not text. Tags
    // are lost on the way.
    return to_json(v);
  }
  static YamlValue encode(const Json& j) { return from_json(j); }
};

}  // namespace tovan::config
