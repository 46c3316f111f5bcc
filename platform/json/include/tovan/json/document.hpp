#pragma once
// Strict reading of JSON text (RFC 8259: no comments, no trailing commas, UTF-8 only)
// into ordered JSON values, with a side table of source positions.
//
// An object that names a key twice holds the key once, at its first position, with the
// last value (the free-form rule). The side table still lists every entry in text order,
// so a record reader sees the repeat; the values that a repeat replaced are kept in the
// document as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/json/error.hpp"

namespace tovan::json {

class Node;
struct DecodeOptions;

struct ParseOptions {
  // Containers open at once; opening this many fails with "recursion limit exceeded".
  std::size_t max_depth = 128;
  // Whether to build the position table (records decoded from text need it).
  bool positions = true;
  // When set, text after the value is not an error of the parse: it is kept in
  // `Document::trailing()` so a decoder can report its own failure first.
  bool defer_trailing = false;
};

// One value of the text, in document (pre-)order. A member of an object is the entry of
// its value, with the key's place and the slot it took in the merged object.
struct SourceEntry {
  Position start;         // first byte of the value
  Position end;           // last byte of the value
  Position key_end;       // closing quote of the key (object members only)
  std::uint32_t size = 1;  // entries in this subtree, itself included
  std::uint32_t slot = 0;  // object members: index of the key in the merged object
  std::int32_t shadow = -1;  // object members: index in `Document::shadowed` when a later
                             // repeat of the key replaced this value
};

class Document {
public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] static Result<Document> parse(std::string_view text, ParseOptions options = {});

  [[nodiscard]] const Json& value() const { return root_; }
  // Moves the value out; the document's positions no longer apply to anything.
  [[nodiscard]] Json take() && { return std::move(root_); }

  // The root as a decoder's cursor. The document must outlive every node taken from it.
  [[nodiscard]] Node root(const DecodeOptions* options = nullptr) const;

  [[nodiscard]] bool has_positions() const { return !entries_.empty(); }
  [[nodiscard]] const std::vector<SourceEntry>& entries() const { return entries_; }
  [[nodiscard]] const std::vector<Json>& shadowed() const { return shadowed_; }
  // "trailing characters" found after the value, when the parse deferred it.
  [[nodiscard]] const std::optional<Error>& trailing() const { return trailing_; }

private:
  friend class Parser;
  Json root_;
  std::vector<SourceEntry> entries_;
  std::vector<Json> shadowed_;
  std::optional<Error> trailing_;
};

// Parses one JSON text into a free-form value (no positions kept).
[[nodiscard]] Result<Json> parse(std::string_view text, std::size_t max_depth = 128);

}  // namespace tovan::json
