#pragma once
// A read-only cursor on one JSON value, as the record readers see it: the value, and its
// place in the source text when it was read from text (then every error made at the node
// carries " at line L column C"). Objects list their entries in text order, a repeated
// key included; a value taken from memory has no positions and no repeats.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/json/document.hpp"
#include "tovan/json/error.hpp"

namespace tovan::json {

struct DecodeOptions {
  // How a null is named in "invalid type" texts: "null" on the JSON roads; readers of
  // values that passed through another form name it "unit value".
  std::string_view null_word = "null";
};

class Node;

// One entry of an object, in text order.
struct Member;

class Node {
public:
  // A node on a value in memory (no positions).
  explicit Node(const Json& value, const DecodeOptions* options = nullptr)
      : value_(&value), options_(options) {}

  [[nodiscard]] const Json& value() const { return *value_; }
  [[nodiscard]] const DecodeOptions& options() const;
  [[nodiscard]] bool from_text() const { return doc_ != nullptr; }

  [[nodiscard]] bool is_null() const { return value_->is_null(); }
  [[nodiscard]] bool is_object() const { return value_->is_object(); }
  [[nodiscard]] bool is_array() const { return value_->is_array(); }
  [[nodiscard]] bool is_string() const { return value_->is_string(); }
  [[nodiscard]] bool is_boolean() const { return value_->is_boolean(); }
  [[nodiscard]] bool is_number() const { return value_->is_number(); }

  // First and last byte of the value in the text.
  [[nodiscard]] std::optional<Position> start() const;
  [[nodiscard]] std::optional<Position> end() const;
  // The byte an error about the value as a whole points at: the opening bracket of a
  // container, the last byte of anything else.
  [[nodiscard]] std::optional<Position> position() const;

  // The reader's description of the value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"abc\"", "sequence", "map".
  [[nodiscard]] std::string found() const;

  [[nodiscard]] Error error(std::string message) const { return Error(std::move(message), position()); }
  [[nodiscard]] Error error_at_end(std::string message) const { return Error(std::move(message), end()); }
  // "invalid type: <found>, expected <expected>"
  [[nodiscard]] Error invalid_type(std::string_view expected) const;
  // "invalid value: <found>, expected <expected>"
  [[nodiscard]] Error invalid_value(std::string_view expected) const;

  // Number of entries of an object in text order (repeats included) or elements of an
  // array; 0 for anything else.
  [[nodiscard]] std::size_t size() const;

  class MemberIterator;
  class ElementIterator;
  template <class It>
  struct Range {
    It b, e;
    It begin() const { return b; }
    It end() const { return e; }
  };
  // The entries of an object in text order; empty for anything else.
  [[nodiscard]] Range<MemberIterator> members() const;
  // The elements of an array; empty for anything else.
  [[nodiscard]] Range<ElementIterator> elements() const;
  // The first entry with this key, in text order.
  [[nodiscard]] std::optional<Member> find(std::string_view key) const;

private:
  friend class Document;
  Node(const Json& value, const Document* doc, std::uint32_t index, const DecodeOptions* options)
      : value_(&value), doc_(doc), index_(index), options_(options) {}

  const Json* value_;
  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
  const DecodeOptions* options_ = nullptr;
};

struct Member {
  std::string_view key;
  Node value;
  // The closing quote of the key, when read from text.
  std::optional<Position> key_position;
  // Error pointing at the key, such as "duplicate field `id`".
  [[nodiscard]] Error error(std::string message) const { return Error(std::move(message), key_position); }
};

class Node::MemberIterator {
public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;

  MemberIterator() = default;
  Member operator*() const;
  MemberIterator& operator++();
  MemberIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const MemberIterator& a, const MemberIterator& b) { return a.pos_ == b.pos_; }

private:
  friend class Node;
  const Json::object_t* object_ = nullptr;
  const Document* doc_ = nullptr;
  const DecodeOptions* options_ = nullptr;
  std::size_t pos_ = 0;  // entry index in the document, or slot index without one
};

class Node::ElementIterator {
public:
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;

  ElementIterator() = default;
  Node operator*() const;
  ElementIterator& operator++();
  ElementIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const ElementIterator& a, const ElementIterator& b) { return a.i_ == b.i_; }

private:
  friend class Node;
  const Json::array_t* array_ = nullptr;
  const Document* doc_ = nullptr;
  const DecodeOptions* options_ = nullptr;
  std::size_t i_ = 0;          // element index
  std::uint32_t entry_ = 0;    // its entry in the document
};

// The description of a value as `Node::found` gives it.
[[nodiscard]] std::string describe(const Json& value, std::string_view null_word = "null");

}  // namespace tovan::json
