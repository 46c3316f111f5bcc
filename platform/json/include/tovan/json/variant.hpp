#pragma once
// Reading enumerations: unit variants named by a string (or a one-key map), and
// internally tagged records whose tag key may stand anywhere among the keys.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/try.hpp"
#include "tovan/json/error.hpp"
#include "tovan/json/node.hpp"
#include "tovan/json/object_reader.hpp"

namespace tovan::json {

using Names = std::span<const std::string_view>;

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
[[nodiscard]] std::string expected_names(Names names);
// "unknown variant `<text>`, expected <expected_names>"
[[nodiscard]] std::string unknown_variant(std::string_view text, Names names);

// The index of `text` among `names`, or the unknown-variant error at `at`.
[[nodiscard]] Result<std::size_t> match_name(std::string_view text, Names names, const Node& at);

struct UnitVariantOptions {
  // Whether {"name": {}} stands for the variant as {"name": null} does.
  bool empty_map_is_unit = false;
  // How the "expected string or map" text names a null given for the variant, when the
  // enumeration's readers name it otherwise than the node's options do ("unit value").
  std::optional<std::string_view> null_word;
};

// A unit variant: a string naming it, or an object whose one key names it and whose value
// is null. Errors: "unknown variant ...", "invalid value: map, expected map with a single
// key", "invalid type: <found>, expected unit", "invalid type: <found>, expected string
// or map".
[[nodiscard]] Result<std::size_t> read_unit_variant(const Node& node, Names names,
                                                    UnitVariantOptions options = {});

// A field reader for an enumeration whose values are declared in the order of `names`:
//   r.required("role", json::enum_reader<Role>(kRoleNames))
// `names` must outlive the reader (a static array).
template <class E>
auto enum_reader(Names names, UnitVariantOptions options = {}) {
  return [names, options](const Node& n) -> Result<E> {
    TOVAN_TRY(auto r, read_unit_variant(n, names, options));
    return static_cast<E>(r);
  };
}

struct TagOptions {
  // Whether a non-negative integer selects the variant by its index.
  bool accept_index = false;
};

// An internally tagged value: the variant and the node that holds its fields.
struct Tagged {
  std::size_t variant = 0;
  Node body;
  bool positional = false;

  // A reader of the variant's fields: the object without its tag, or the array after
  // the tag. `expecting` names the fields' record, such as "struct TextContent" or
  // "struct variant ActionRequiredData::Elicitation".
  [[nodiscard]] ObjectReader fields(std::string_view expecting) const;
};

// Reads the tag of an internally tagged value: the entry `tag_key` of an object (a repeat
// fails with "duplicate field `<tag_key>`", none with "missing field `<tag_key>`"), or
// the first element of an array. The tag must be a string among `names` (or an index
// when allowed), else "invalid type: <found>, expected variant identifier". Any other
// value fails with "invalid type: <found>, expected <expecting>", where `expecting` is
// "internally tagged enum <Name>".
[[nodiscard]] Result<Tagged> read_tagged(const Node& node, std::string_view tag_key,
                                         std::string_view expecting, Names names,
                                         TagOptions options = {});

// "data did not match any variant of untagged enum <name>", at the end of the value.
[[nodiscard]] Error untagged_mismatch(const Node& node, std::string_view name);

// An untagged value: each reader is tried on the same node in order and the first that
// succeeds gives the result; their own errors are dropped. Checks that belong to the
// form found (a status text, say) come after, on the result.
template <class T, class... Readers>
Result<T> read_untagged(const Node& node, std::string_view name, Readers&&... readers) {
  std::optional<T> hit;
  auto attempt = [&](auto&& reader) {
    if (hit) return;
    auto r = reader(node);
    if (r) hit.emplace(std::move(*r));
  };
  (attempt(readers), ...);
  if (hit) return std::move(*hit);
  return std::unexpected(untagged_mismatch(node, name));
}

}  // namespace tovan::json
