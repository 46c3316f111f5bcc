#pragma once
// How a type is read from a node. A record type provides
//   static json::Result<T> from_json(const json::Node& node);
// or a specialisation of json::Codec<T>. The plain types, optional values (null gives
// none), lists ("a sequence") and text-keyed maps ("a map"; a repeated key keeps the last
// value) come with the layer.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan/base/try.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/error.hpp"
#include "tovan/json/node.hpp"

namespace tovan::json {

template <class T>
struct Codec;

template <class T>
concept HasFromJson = requires(const Node& n) {
  { T::from_json(n) } -> std::same_as<Result<T>>;
};

template <HasFromJson T>
struct Codec<T> {
  static Result<T> decode(const Node& n) { return T::from_json(n); }
};

template <class T>
Result<T> decode(const Node& node) {
  return Codec<T>::decode(node);
}

// The number readers behind the integer codecs: an integer in [min, max], else
// "invalid value: integer `N`, expected <name>"; a float or anything else is an
// "invalid type" naming <name>.
Result<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max, std::string_view name);
Result<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view name);

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Result<T> decode(const Node& n) {
    if constexpr (std::is_signed_v<T>) {
      TOVAN_TRY(auto r, read_signed(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>()));
      return static_cast<T>(r);
    } else {
      TOVAN_TRY(auto r, read_unsigned(n, std::numeric_limits<T>::max(), integer_name<T>()));
      return static_cast<T>(r);
    }
  }
};

template <>
struct Codec<bool> {
  static Result<bool> decode(const Node& n);  // "a boolean"
};
template <>
struct Codec<std::string> {
  static Result<std::string> decode(const Node& n);  // "a string"
};
template <>
struct Codec<double> {
  static Result<double> decode(const Node& n);  // any number, "f64"
};
template <>
struct Codec<float> {
  static Result<float> decode(const Node& n);  // any number, rounded to 32 bits, "f32"
};
template <>
struct Codec<Json> {
  static Result<Json> decode(const Node& n);  // any value, copied
};

// Free-form values of a fixed kind, copied with their key order.
Result<Json> object_value(const Node& n);  // "a map"
Result<Json> array_value(const Node& n);   // "a sequence"
Result<Json> any_value(const Node& n);

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(const Node& n) {
    if (n.is_null()) return std::optional<T>();
    TOVAN_TRY(auto r, Codec<T>::decode(n));
    return std::optional<T>(std::move(r));
  }
};

// A list ("a sequence") whose elements `read` decodes; the first element that does not
// read fails the list with its error.
template <class F>
auto decode_list(const Node& n, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F&, const Node&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Node&>::value_type;
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  std::vector<T> out;
  out.reserve(n.size());
  for (Node e : n.elements()) {
    TOVAN_TRY(auto r, read(e));
    out.push_back(std::move(r));
  }
  return out;
}

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> decode(const Node& n) { return decode_list(n, &Codec<T>::decode); }
};

template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  static Result<std::map<std::string, T, Cmp>> decode(const Node& n) {
    if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
    std::map<std::string, T, Cmp> out;
    for (const Member& m : n.members()) {
      TOVAN_TRY(auto r, Codec<T>::decode(m.value));
      out.insert_or_assign(std::string(m.key), std::move(r));
    }
    return out;
  }
};

template <class T, class Hash, class Eq>
struct Codec<std::unordered_map<std::string, T, Hash, Eq>> {
  static Result<std::unordered_map<std::string, T, Hash, Eq>> decode(const Node& n) {
    if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
    std::unordered_map<std::string, T, Hash, Eq> out;
    for (const Member& m : n.members()) {
      TOVAN_TRY(auto r, Codec<T>::decode(m.value));
      out.insert_or_assign(std::string(m.key), std::move(r));
    }
    return out;
  }
};

// Reads a value from memory.
template <class T>
Result<T> from_value(const Json& value, const DecodeOptions* options = nullptr) {
  return Codec<T>::decode(Node(value, options));
}

// Reads one JSON text with `decode` (a callable taking `const Node&` and returning a
// Result). Only white space may follow the value; "trailing characters" is reported
// when the value itself decoded.
template <class F>
auto from_text_with(std::string_view text, F&& decode, const DecodeOptions* options = nullptr)
    -> std::invoke_result_t<F, const Node&> {
  ParseOptions po;
  po.defer_trailing = true;
  TOVAN_TRY(auto doc, Document::parse(text, po));
  auto r = std::forward<F>(decode)(doc.root(options));
  if (r && doc.trailing()) return std::unexpected(*doc.trailing());
  return r;
}

template <class T>
Result<T> from_text(std::string_view text, const DecodeOptions* options = nullptr) {
  return from_text_with(text, &Codec<T>::decode, options);
}

}  // namespace tovan::json
