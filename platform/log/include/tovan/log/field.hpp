#pragma once
// Typed field values of events and spans. Text, integers, floats and booleans keep their
// kind; any other value is carried as its debug text.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "tovan/base/error.hpp"

namespace tovan::log {

// A span field declared without a value yet; it stays out of every output until recorded.
struct Empty {
  friend bool operator==(Empty, Empty) = default;
};
inline constexpr Empty empty{};

// A value of no other kind, written as a string holding its debug text.
struct Debug {
  std::string text;
  friend bool operator==(const Debug&, const Debug&) = default;
};

using Value = std::variant<Empty, std::string, std::int64_t, std::uint64_t, double, bool, Debug>;

namespace detail {

template <class T>
Value to_value(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::same_as<D, Value> || std::same_as<D, Empty> || std::same_as<D, Debug>) {
    return Value(std::forward<T>(v));
  } else if constexpr (std::same_as<D, bool>) {
    return Value(v);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return Value(std::string(std::string_view(v)));
  } else if constexpr (std::same_as<D, char>) {
    return Value(std::string(1, v));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::same_as<D, std::filesystem::path>) {
    return Value(v.string());
  } else if constexpr (std::same_as<D, Error>) {
    return Value(Debug{v.display_chain()});
  } else if constexpr (std::is_enum_v<D>) {
    return Value(static_cast<std::int64_t>(v));
  } else {
    static_assert(fmt::is_formattable<D>::value,
                  "a log field value needs a kind of its own or a fmt formatter");
    return Value(Debug{fmt::format("{}", v)});
  }
}

}  // namespace detail

// One field of a call: `{"key", value}`. The name is borrowed, so build fields inside the
// logging call (a string literal or a text that outlives the call).
struct Field {
  std::string_view name;
  Value value;

  template <class T>
  Field(std::string_view n, T&& v) : name(n), value(detail::to_value(std::forward<T>(v))) {}
};

// A field kept by a span, owning its name.
struct SpanField {
  std::string name;
  Value value;
  friend bool operator==(const SpanField&, const SpanField&) = default;
};

}  // namespace tovan::log
