/*
 * Checks the schema an elicitation asks with and rebuilds it from the keys known here, so unknown
 * keys vanish without an error. The top level passes each property to property(), which picks a
 * key table by the property's type; copy_keys then checks and copies key by key. The first known
 * key with a bad value ends the whole rebuild with a text naming the place and the key. The order
 * of the copy_keys calls is the order in which keys are added to the result.
 */
#include "tovan/mcp/elicitation_schema.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "tovan/base/try.hpp"

namespace tovan::mcp {
namespace {

using Fail = std::unexpected<std::string>;
using Checked = std::expected<void, std::string>;
using Check = bool (*)(const Json&);

bool text(const Json& v) { return v.is_string(); }
bool number(const Json& v) { return v.is_number(); }
// Integers above the signed 64-bit range are held as unsigned, so the limit is tested there:
// 9223372036854775807 passes and 9223372036854775808 does not. 3.0 is a floating-point value and
// fails.
bool whole(const Json& v) {
  return v.is_number_integer() &&
         (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}
// Both forms are tried because a non-negative integer may be stored as signed when it was built in
// code rather than parsed.
bool count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }
bool flag(const Json& v) { return v.is_boolean(); }
// An empty list passes.
bool texts(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
  }
  return true;
}
bool format_name(const Json& v) {
  static constexpr std::array<std::string_view, 4> formats{"email", "uri", "date", "date-time"};
  if (!v.is_string()) return false;
  const auto& name = v.get_ref<const std::string&>();
  for (auto f : formats) {
    if (name == f) return true;
  }
  return false;
}
// [{"const": text, "title": text}, ...]
bool titled(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& option : v) {
    if (!option.is_object() || !option.contains("const") || !option.contains("title") ||
        !option["const"].is_string() || !option["title"].is_string()) {
      return false;
    }
  }
  return true;
}
// Keeps const and title and drops whatever else an option holds. The list must have passed
// titled() first, since the keys are read here without a test.
Json titled_options(const Json& list) {
  Json out = Json::array();
  for (const auto& option : list) out.push_back(Json{{"const", option["const"]}, {"title", option["title"]}});
  return out;
}

// One row of a key table. The check runs on a value that is present and not null, and expected
// completes the error text "must be ...".
struct Key {
  std::string_view name;
  Check check;
  std::string_view expected;
  bool required = false;
};

// Copies the keys in their order into `out`; a null counts as absent.
Checked copy_keys(const Json& from, Json& out, std::string_view where, std::initializer_list<Key> keys) {
  for (const auto& key : keys) {
    auto it = from.find(key.name);
    // A required key given as null is therefore reported as missing.
    if (it == from.end() || it->is_null()) {
      if (key.required) return Fail(fmt::format("{}: missing `{}`", where, key.name));
      continue;
    }
    if (!key.check(*it)) return Fail(fmt::format("{}: `{}` must be {}", where, key.name, key.expected));
    // Added one at a time, so a later failure leaves a half-filled out; the callers return the
    // error and drop it.
    out[std::string(key.name)] = *it;
  }
  return {};
}

constexpr Key kTitle{"title", text, "a string"};
constexpr Key kDescription{"description", text, "a string"};

// A text property has three forms, tried in this order: titled choices, plain choices, free text.
// With both oneOf and enum present, enum is dropped. A null oneOf still selects the first form and
// then fails there as missing.
Checked string_kinds(const Json& p, Json& out, std::string_view where) {
  TOVAN_TRY_VOID(copy_keys(p, out, where, {kTitle, kDescription}));
  if (p.contains("oneOf")) {
    TOVAN_TRY_VOID(copy_keys(p, out, where, {{"oneOf", titled, "a list of {\"const\", \"title\"} texts", true},
                                             {"default", text, "a string"}}));
    // The options were copied whole at first; this replaces them with stripped ones. The new list
    // is complete before the assignment touches the old one.
    out["oneOf"] = titled_options(out["oneOf"]);
    return {};
  }
  if (p.contains("enum")) {
    return copy_keys(p, out, where, {{"enum", texts, "a list of strings", true},
                                     {"enumNames", texts, "a list of strings"},
                                     {"default", text, "a string"}});
  }
  return copy_keys(p, out, where, {{"minLength", count, "a whole number of at least 0"},
                                   {"maxLength", count, "a whole number of at least 0"},
                                   {"format", format_name, "one of email, uri, date, date-time"},
                                   {"default", text, "a string"}});
}

Checked choice_list(const Json& p, Json& out, std::string_view where) {
  TOVAN_TRY_VOID(copy_keys(p, out, where, {kTitle, kDescription, {"minItems", count, "a whole number of at least 0"},
                                           {"maxItems", count, "a whole number of at least 0"}}));
  auto items = p.find("items");
  if (items == p.end() || !items->is_object()) return Fail(fmt::format("{}: `items` must be an object", where));
  Json rebuilt = Json::object();
  if (items->contains("anyOf")) {
    TOVAN_TRY_VOID(copy_keys(*items, rebuilt, where, {{"anyOf", titled, "a list of {\"const\", \"title\"} texts", true}}));
    rebuilt["anyOf"] = titled_options(rebuilt["anyOf"]);
  } else {
    // A missing type reads as null here and fails too, so plain choices need "type": "string",
    // while the anyOf form does not look at it.
    if (items->value("type", Json()) != "string") return Fail(fmt::format("{}: `items` must be of type string", where));
    rebuilt["type"] = "string";
    TOVAN_TRY_VOID(copy_keys(*items, rebuilt, where, {{"enum", texts, "a list of strings", true}}));
  }
  out["items"] = std::move(rebuilt);
  // Copied in a call of its own so that default comes after items.
  return copy_keys(p, out, where, {{"default", texts, "a list of strings"}});
}

std::expected<Json, std::string> property(const std::string& name, const Json& p) {
  const std::string where = fmt::format("property `{}`", name);
  if (!p.is_object() || !p.contains("type") || !p["type"].is_string()) {
    return Fail(where + ": must be an object with a `type`");
  }
  const std::string kind = p["type"].get<std::string>();
  Json out = Json::object();
  out["type"] = kind;
  Checked read;
  if (kind == "string") {
    read = string_kinds(p, out, where);
  } else if (kind == "number" || kind == "integer") {
    // The bounds and the default follow the property's type: a minimum of 1.5 suits a number and
    // is refused for an integer, while 2 suits both.
    const Check bound = kind == "number" ? number : whole;
    const std::string_view expected = kind == "number" ? "a number" : "a whole number";
    read = copy_keys(p, out, where, {kTitle, kDescription, {"minimum", bound, expected}, {"maximum", bound, expected},
                                     {"default", bound, expected}});
  } else if (kind == "boolean") {
    read = copy_keys(p, out, where, {kTitle, kDescription, {"default", flag, "true or false"}});
  } else if (kind == "array") {
    read = choice_list(p, out, where);
  } else {
    return Fail(fmt::format("{}: unknown type `{}`", where, kind));
  }
  if (!read) return Fail(std::move(read.error()));
  return out;
}

}  // namespace

std::expected<Json, std::string> rebuild_elicitation_schema(const Json& requested) {
  if (!requested.is_object()) return Fail("the requested schema must be an object");
  // A missing type is accepted and filled in below. A null one is refused, unlike the null of an
  // optional key, because it differs from "object".
  if (auto type = requested.find("type"); type != requested.end() && *type != "object") {
    return Fail("the requested schema must be of type object");
  }
  Json out = Json::object();
  TOVAN_TRY_VOID(copy_keys(requested, out, "the requested schema", {{"$schema", text, "a string"}}));
  out["type"] = "object";
  TOVAN_TRY_VOID(copy_keys(requested, out, "the requested schema", {kTitle}));
  // Present in the result even when the request has no properties or gives null.
  out["properties"] = Json::object();
  if (auto given = requested.find("properties"); given != requested.end() && !given->is_null()) {
    if (!given->is_object()) return Fail("the requested schema: `properties` must be an object");
    for (const auto& [name, schema] : given->items()) {
      TOVAN_TRY(auto rebuilt, property(name, schema));
      out["properties"][name] = std::move(rebuilt);
    }
  }
  // Comes after the properties to keep the key order, which is why the top level is copied in
  // several calls.
  TOVAN_TRY_VOID(copy_keys(requested, out, "the requested schema",
                           {{"required", texts, "a list of strings"}, kDescription}));
  return out;
}

}  // namespace tovan::mcp
