#pragma once
// Reading a record: fields by key from an object, or by position from the array form.
//
//   json::ObjectReader r(node, "struct Message");
//   auto id = r.optional<std::string>("id");
//   auto role = r.required("role", read_role);      // a custom reader
//   auto created = r.required<std::int64_t>("created");
//   return r.finish(Message{id, role, created});
//
// Fields are asked for in declaration order; that order is the order of the positional
// form and the order in which missing fields are reported. Keys match exactly; keys no
// field asks for are skipped without their values being looked at. The failure reported
// is the one the record would meet first reading the text front to back: the earliest
// entry whose value fails or that repeats a known key ("duplicate field `k`"), and only
// after all entries the first required field missing ("missing field `k`"). Values
// returned before `finish` succeeded are meaningless.
//
// From text, a missing field points at the closing brace, a repeat at the closing quote
// of the repeated key, a short array form at its closing bracket, a long one at its
// first extra element, and a value error wherever the value's reader points.
//
// Field kinds:
//  - required: must be present (null is given to the field's reader);
//  - optional: absent or null gives none; in the array form the element must be there,
//    unless the form lets the array end before optional fields;
//  - defaulted: absent gives the fallback, also when the array form ends before it.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovan/base/try.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/error.hpp"
#include "tovan/json/node.hpp"

namespace tovan::json {

// The key of a field and its other names; the first one names the field in errors.
class Keys {
public:
  Keys(const char* key) : keys_{std::string_view(key)}, n_(1) {}  // NOLINT: implicit by design
  Keys(std::string_view key) : keys_{key}, n_(1) {}               // NOLINT
  Keys(std::initializer_list<std::string_view> keys);
  [[nodiscard]] std::string_view name() const { return keys_[0]; }
  [[nodiscard]] bool matches(std::string_view key) const;

private:
  std::array<std::string_view, 4> keys_{};
  std::size_t n_ = 0;
};

// What a too long array form gives.
enum class Surplus {
  // A record: "trailing characters" at the first extra element in text, "invalid length
  // <n>, expected fewer elements in array" for a value in memory.
  fewer_elements,
  // The fields of a tagged variant: "invalid length <n>, expected <m> elements in sequence".
  in_sequence,
};

struct RecordForm {
  bool positional = true;  // accept the array form
  Surplus surplus = Surplus::fewer_elements;
  std::size_t skip = 0;  // leading array elements that are not fields (a tag)
  bool optional_may_end = false;  // an array ending before an optional field leaves it none
};

class ObjectReader {
public:
  // `expecting` names the record in errors, such as "struct Message". A value that is
  // neither an object nor (when allowed) an array fails with "invalid type: <found>,
  // expected <expecting>".
  ObjectReader(const Node& node, std::string_view expecting, RecordForm form = {});

  template <class T>
  T required(Keys keys) {
    return required(keys, &Codec<T>::decode);
  }
  template <class F>
  auto required(Keys keys, F&& decode) {
    using T = decoded_t<F>;
    auto v = take(keys, Kind::required, std::forward<F>(decode));
    if constexpr (std::is_default_constructible_v<T>) {
      return v ? std::move(*v) : T{};
    } else {
      return v;  // std::optional<T>: empty when the record failed
    }
  }

  template <class T>
  std::optional<T> optional(Keys keys) {
    return optional(keys, &Codec<T>::decode);
  }
  template <class F>
  std::optional<typename std::invoke_result_t<F, const Node&>::value_type> optional(Keys keys, F&& decode) {
    return take(keys, Kind::optional, std::forward<F>(decode));
  }

  template <class T>
  T defaulted(Keys keys, T fallback) {
    return defaulted(keys, std::move(fallback), &Codec<T>::decode);
  }
  template <class T, class F>
  T defaulted(Keys keys, T fallback, F&& decode) {
    auto v = take(keys, Kind::defaulted, std::forward<F>(decode));
    return v ? T(std::move(*v)) : std::move(fallback);
  }

  // Marks a key as known without reading it (its repeats still fail).
  void skip(Keys keys);

  // The first failure in text order, or success.
  [[nodiscard]] Result<void> finish();
  // The record read, or the first failure: `return r.finish(std::move(out));`
  template <class T>
  [[nodiscard]] Result<T> finish(T value) {
    TOVAN_TRY_VOID(finish());
    return value;
  }
  [[nodiscard]] bool failed() const { return best_.has_value() || form_error_.has_value(); }
  [[nodiscard]] bool positional() const { return positional_; }
  // The entries that no field asked for, in text order (object form only).
  [[nodiscard]] std::vector<Member> remaining() const;

private:
  template <class F>
  using decoded_t = typename std::invoke_result_t<F, const Node&>::value_type;
  enum class Kind { required, optional, defaulted };

  struct Found {
    const Node* node;
    std::size_t rank;
  };
  std::optional<Found> locate(const Keys& keys, Kind kind);
  void report(std::size_t rank, Error error);

  template <class F>
  std::optional<decoded_t<F>> take(const Keys& keys, Kind kind, F&& decode) {
    auto found = locate(keys, kind);
    if (!found) return std::nullopt;
    if (kind == Kind::optional && found->node->is_null()) return std::nullopt;
    auto r = std::forward<F>(decode)(*found->node);
    if (!r) {
      report(found->rank, std::move(r.error()));
      return std::nullopt;
    }
    return std::optional<decoded_t<F>>(std::move(*r));
  }

  Node node_;
  std::string expecting_;
  RecordForm form_;
  bool positional_ = false;
  std::vector<Member> entries_;   // object form, text order
  std::vector<bool> claimed_;
  std::vector<Node> elements_;    // array form, after the skipped ones
  std::size_t fields_ = 0;        // fields asked for so far
  std::optional<Error> form_error_;
  // The earliest failure so far; a too short array form is formatted in `finish`, when
  // the number of fields is known.
  struct Failure {
    std::size_t rank;
    std::optional<Error> error;
    std::size_t short_at = 0;
  };
  std::optional<Failure> best_;
};

}  // namespace tovan::json
