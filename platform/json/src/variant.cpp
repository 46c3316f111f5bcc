/*
 * Decides which variant of an enum a JSON node stands for and words the errors when none fits.
 * Variants are indices into the caller's list of names, so the order of that list is part of the
 * contract. read_unit_variant handles variants without data, while read_tagged finds a tag inside
 * an object or at the head of an array and returns a Tagged, whose fields() then reads the rest of
 * the same node.
 */
#include "tovan/json/variant.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"

namespace tovan::json {

// The wording depends on the count: one name gives `a`, two give `a` or `b`, three give one of
// `a`, `b`, `c`.
std::string expected_names(Names names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view text, Names names) {
  return fmt::format("unknown variant `{}`, expected {}", text, expected_names(names));
}

Result<std::size_t> match_name(std::string_view text, Names names, const Node& at) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::unexpected(at.error(unknown_variant(text, names)));
}

Result<std::size_t> read_unit_variant(const Node& node, Names names, UnitVariantOptions options) {
  if (node.is_string()) return match_name(node.value().get_ref<const std::string&>(), names, node);
  // A caller-supplied word replaces "null" in the message; without one, null falls through to the
  // invalid_type error below.
  if (node.is_null() && options.null_word) {
    return std::unexpected(node.error(fmt::format("invalid type: {}, expected string or map", *options.null_word)));
  }
  if (!node.is_object()) return std::unexpected(node.invalid_type("string or map"));
  auto members = node.members();
  auto it = members.begin();
  // Both an empty map and one with two or more keys are refused here, so the dereference that
  // follows has exactly one member to read.
  if (it == members.end() || std::next(it) != members.end()) {
    return std::unexpected(node.error("invalid value: map, expected map with a single key"));
  }
  const Member m = *it;
  std::size_t index = 0;
  for (; index < names.size() && names[index] != m.key; ++index) {
  }
  // The error is raised on the member rather than on the enclosing node, so it concerns the
  // unknown key itself.
  if (index == names.size()) return std::unexpected(m.error(unknown_variant(m.key, names)));
  const Json& v = m.value.value();
  // {"a":null} names a unit variant; {"a":{}} does so just when empty_map_is_unit is set.
  const bool unit = v.is_null() || (options.empty_map_is_unit && v.is_object() && v.empty());
  if (!unit) return std::unexpected(m.value.invalid_type("unit"));
  return index;
}

ObjectReader Tagged::fields(std::string_view expecting) const {
  RecordForm form;
  form.surplus = Surplus::in_sequence;
  // In the array form element 0 is the tag, so the field reader starts at element 1.
  form.skip = positional ? 1 : 0;
  return ObjectReader(body, expecting, form);
}

namespace {

Result<std::size_t> read_tag_value(const Node& tag, Names names, const TagOptions& options) {
  const Json& v = tag.value();
  if (v.is_string()) return match_name(v.get_ref<const std::string&>(), names, tag);
  // With accept_index the tag may be a number: for three names 0, 1 and 2 are taken and 3 is an
  // error. Negative integers are not stored as unsigned and end in the invalid_type error.
  if (options.accept_index && v.is_number_unsigned()) {
    const auto i = v.get<std::uint64_t>();
    if (i >= names.size()) {
      return std::unexpected(tag.invalid_value(fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return static_cast<std::size_t>(i);
  }
  return std::unexpected(tag.invalid_type("variant identifier"));
}

}  // namespace

Result<Tagged> read_tagged(const Node& node, std::string_view tag_key, std::string_view expecting, Names names,
                           TagOptions options) {
  if (node.is_array()) {
    auto elements = node.elements();
    if (elements.begin() == elements.end()) {
      return std::unexpected(node.error_at_end(fmt::format("missing field `{}`", tag_key)));
    }
    // The array form takes its tag from the first element whatever tag_key says; the key serves
    // just for the message when the array is empty.
    TOVAN_TRY(auto variant, read_tag_value(*elements.begin(), names, options));
    return Tagged{variant, node, true};
  }
  if (!node.is_object()) return std::unexpected(node.invalid_type(expecting));
  std::optional<std::size_t> variant;
  // The scan goes on after the tag is found, so a second tag is reported as a duplicate. The first
  // tag's value is read before that, so a bad first value wins over the repeat.
  for (const Member& m : node.members()) {
    if (m.key != tag_key) continue;
    if (variant) return std::unexpected(m.error(fmt::format("duplicate field `{}`", tag_key)));
    TOVAN_TRY(auto r, read_tag_value(m.value, names, options));
    variant = r;
  }
  if (!variant) return std::unexpected(node.error_at_end(fmt::format("missing field `{}`", tag_key)));
  return Tagged{*variant, node, false};
}

Error untagged_mismatch(const Node& node, std::string_view name) {
  return node.error_at_end(fmt::format("data did not match any variant of untagged enum {}", name));
}

}  // namespace tovan::json
