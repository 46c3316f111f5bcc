/*
 * Checks elicitation JSON by hand and rebuilds it: a form schema on its way to the client, and the
 * client's reply on its way back as an answer. decode_form_schema passes each property to
 * read_property, which picks a member table by kind and has read_members check and copy the listed
 * members; a property of an unknown kind is kept whole. Checks return nullopt for a good value and
 * an error text for a bad one, while the read functions return the rebuilt JSON or that text. The
 * first failure ends the decoding.
 */
#include "tovan/acp/elicitation_schema.hpp"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include <tovan/acp/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server::elicitation {

namespace {

using Fail = std::unexpected<std::string>;
// Checks one member's value; the text names what it expected.
using Check = std::function<std::optional<std::string>(const Json&)>;

std::string_view kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // The integer test must come before is_number, which is true for integers as well; otherwise 5
  // would be called floating point.
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "floating point";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

// Strings are shown with their value, other kinds by name alone: "abc" where a number is wanted
// gives `invalid type: string "abc", expected f64`, and 5 where a string is wanted gives `invalid
// type: integer, expected a string`.
std::string invalid_type(const Json& v, std::string_view expected) {
  std::string found(kind_of(v));
  if (v.is_string()) found = fmt::format("string \"{}\"", v.get<std::string>());
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::optional<std::string> is_string(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}
std::optional<std::string> is_object(const Json& v) {
  if (v.is_object()) return std::nullopt;
  return invalid_type(v, "a map");
}
std::optional<std::string> is_boolean(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  return invalid_type(v, "a boolean");
}
std::optional<std::string> is_number(const Json& v) {
  if (v.is_number()) return std::nullopt;
  return invalid_type(v, "f64");
}
std::optional<std::string> is_i64(const Json& v) {
  // Values above the int64 range can be held only as unsigned, hence the extra test:
  // 9223372036854775807 passes and 9223372036854775808 does not. A number stored as floating
  // point, such as 2.0, fails too.
  if (v.is_number_integer() &&
      (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}
Check is_unsigned(std::uint64_t max, std::string_view name) {
  return [max, name](const Json& v) -> std::optional<std::string> {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return std::nullopt;
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::nullopt;
    return invalid_type(v, name);
  };
}
// An empty list passes. The first item that is not a string decides the error, which describes
// that item and not the list.
std::optional<std::string> is_string_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& item : v) {
    if (auto bad = is_string(item)) return bad;
  }
  return std::nullopt;
}
std::optional<std::string> is_format(const Json& v) {
  if (auto bad = is_string(v)) return bad;
  static constexpr std::array<std::string_view, 4> formats{"email", "uri", "date", "date-time"};
  const auto text = v.get<std::string>();
  // The match is exact, so "Email" is refused.
  for (auto f : formats) {
    if (text == f) return std::nullopt;
  }
  return fmt::format("unknown variant `{}`, expected one of `email`, `uri`, `date`, `date-time`", text);
}

// One row of a member table for read_members. `check` runs only on a member that is present, and
// sees a null only when `required` is set.
struct Member {
  std::string_view name;
  Check check;
  bool required = false;
};

// Copies the listed members in their order; absent or null optional members are left out.
std::expected<Json, std::string> read_members(const Json& object, const std::vector<Member>& members) {
  Json out = Json::object();
  for (const auto& m : members) {
    auto it = object.find(m.name);
    // Null counts as absent only for an optional member. In a titled option, {"const": null} goes
    // on to the check and fails with `invalid type: null, expected a string`, while {} fails with
    // a missing field.
    if (it == object.end() || (it->is_null() && !m.required)) {
      if (m.required) return Fail(fmt::format("missing field `{}`", m.name));
      continue;
    }
    if (auto bad = m.check(*it)) return Fail(std::move(*bad));
    out[std::string(m.name)] = *it;
  }
  return out;
}

// read_members serves as a test here and its copy is thrown away. The member table must match the
// one in titled_options, which relies on this check having passed.
std::optional<std::string> is_titled_option(const Json& v) {
  if (auto bad = is_object(v)) return bad;
  auto read = read_members(v, {{"const", is_string, true},
                               {"title", is_string, true},
                               {"description", is_string},
                               {"_meta", is_object}});
  if (!read) return read.error();
  return std::nullopt;
}
// The options of a titled list with only the members a form carries.
Json titled_options(const Json& list) {
  Json out = Json::array();
  for (const auto& option : list) {
    // Dereferenced without a test: callers pass only lists that is_titled_list has accepted with
    // this same table, so the read cannot fail.
    out.push_back(*read_members(option, {{"const", is_string, true},
                                         {"title", is_string, true},
                                         {"description", is_string},
                                         {"_meta", is_object}}));
  }
  return out;
}

std::optional<std::string> is_titled_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& item : v) {
    if (auto bad = is_titled_option(item)) return bad;
  }
  return std::nullopt;
}

std::expected<Json, std::string> read_items(const Json& v) {
  if (!v.is_object()) return Fail(invalid_type(v, "a map"));
  // A "type" member decides the shape: with it the items are a plain "enum" list, without it a
  // titled "anyOf" list. If "type" and "anyOf" are both given, "type" wins and "anyOf" is dropped.
  if (auto type = v.find("type"); type != v.end()) {
    if (!type->is_string()) return Fail("`type` must be a string");
    if (type->get<std::string>() != "string") {
      return Fail(fmt::format("unknown variant `{}`, expected `string`", type->get<std::string>()));
    }
    return read_members(v, {{"type", is_string, true}, {"enum", is_string_list, true}, {"_meta", is_object}});
  }
  if (v.contains("anyOf")) {
    auto read = read_members(v, {{"anyOf", is_titled_list, true}, {"_meta", is_object}});
    // read_members copied the options whole, so they are replaced by copies cut down to the known
    // members.
    if (read) (*read)["anyOf"] = titled_options(read->at("anyOf"));
    return read;
  }
  return Fail("data did not match any variant of untagged enum MultiSelectItems");
}

// Gives the member table of a kind, in the order the members are copied; nullopt marks an unknown
// kind. "type" is in no table because read_property writes it itself.
std::optional<std::vector<Member>> members_of(std::string_view kind) {
  const Member title{"title", is_string};
  const Member description{"description", is_string};
  const Member meta{"_meta", is_object};
  if (kind == "string") {
    return std::vector<Member>{title,
                               description,
                               {"minLength", is_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32")},
                               {"maxLength", is_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32")},
                               {"pattern", is_string},
                               {"format", is_format},
                               {"default", is_string},
                               {"enum", is_string_list},
                               {"oneOf", is_titled_list},
                               meta};
  }
  if (kind == "number") {
    return std::vector<Member>{title, description, {"minimum", is_number}, {"maximum", is_number},
                               {"default", is_number}, meta};
  }
  if (kind == "integer") {
    return std::vector<Member>{title, description, {"minimum", is_i64}, {"maximum", is_i64}, {"default", is_i64}, meta};
  }
  if (kind == "boolean") return std::vector<Member>{title, description, {"default", is_boolean}, meta};
  if (kind == "array") {
    return std::vector<Member>{title,
                               description,
                               {"minItems", is_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64")},
                               {"maxItems", is_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64")},
                               {"items", [](const Json& v) -> std::optional<std::string> {
                                  // Only tests the items; read_property calls read_items again for
                                  // the trimmed result.
                                  auto read = read_items(v);
                                  if (!read) return read.error();
                                  return std::nullopt;
                                }, true},
                               {"default", is_string_list},
                               meta};
  }
  return std::nullopt;
}

std::expected<Json, std::string> read_property(const Json& v) {
  if (!v.is_object()) return Fail(invalid_type(v, "a property schema object"));
  auto type = v.find("type");
  if (type == v.end()) return Fail("missing field `type`");
  if (!type->is_string()) return Fail("`type` must be a string");
  const std::string kind = type->get<std::string>();
  if (auto members = members_of(kind)) {
    auto read = read_members(v, *members);
    // The exact cause in read.error() gives way to a general text, so {"type": "integer",
    // "minimum": 1.5} reports only that type `integer` did not match.
    if (!read) return Fail(fmt::format("known elicitation property schema type `{}` did not match its schema", kind));
    Json out = Json::object();
    out["type"] = kind;
    for (const auto& [k, value] : read->items()) out[k] = value;
    // Read again from `v`, as `out` holds an untrimmed copy of the items. The dereference holds
    // because "items" is required and its check has just passed the same read.
    if (kind == "array") out["items"] = *read_items(v.at("items"));
    if (out.contains("oneOf")) out["oneOf"] = titled_options(out.at("oneOf"));
    return out;
  }
  // A kind of its own goes back as it came, "type" first and the rest by name.
  std::map<std::string, Json> rest;
  for (const auto& [k, value] : v.items()) {
    if (k != "type") rest.emplace(k, value);
  }
  Json out = Json::object();
  out["type"] = kind;
  for (auto& [k, value] : rest) out[k] = std::move(value);
  return out;
}

}  // namespace

std::expected<Json, std::string> decode_form_schema(const Json& requested) {
  if (!requested.is_object()) return Fail(invalid_type(requested, "struct ElicitationSchema"));
  // An absent or null "type" is accepted, and the output says "object" either way.
  if (auto type = requested.find("type"); type != requested.end() && !type->is_null()) {
    if (!type->is_string()) return Fail(invalid_type(*type, "a string"));
    if (type->get<std::string>() != "object") {
      return Fail(fmt::format("unknown variant `{}`, expected `object`", type->get<std::string>()));
    }
  }
  Json out = Json::object();
  out["type"] = "object";
  // The title is read apart from the other members so that it is written before "properties";
  // "required", "description" and "_meta" follow after. A bad title is thus reported ahead of a
  // bad property.
  auto read = read_members(requested, {{"title", is_string}});
  if (!read) return Fail(read.error());
  if (read->contains("title")) out["title"] = read->at("title");
  // The map sorts the properties by name, so "b" then "a" in the request is written as "a" then
  // "b".
  std::map<std::string, Json> properties;
  if (auto given = requested.find("properties"); given != requested.end() && !given->is_null()) {
    if (!given->is_object()) return Fail(invalid_type(*given, "a map"));
    for (const auto& [name, schema] : given->items()) {
      auto property = read_property(schema);
      if (!property) return Fail(std::move(property.error()));
      properties.emplace(name, std::move(*property));
    }
  }
  // Written even when no properties were given, so a decoded schema has at least an empty object
  // here.
  out["properties"] = Json::object();
  for (auto& [name, schema] : properties) out["properties"][name] = std::move(schema);
  auto rest = read_members(requested, {{"required", is_string_list}, {"description", is_string}, {"_meta", is_object}});
  if (!rest) return Fail(rest.error());
  for (const auto& [k, value] : rest->items()) out[k] = value;
  return out;
}

// Fails on a malformed reply but cancels on an action string it does not know; on_result ends in a
// cancel for both. "content" is read only for "accept", so a decline with bad content is still a
// decline.
std::expected<action_required::ElicitationAnswer, std::string> answer_from_result(const Json& result) {
  if (!result.is_object()) return Fail(invalid_type(result, "struct CreateElicitationResponse"));
  auto action = result.find("action");
  if (action == result.end()) return Fail("missing field `action`");
  if (!action->is_string()) return Fail(invalid_type(*action, "a string"));
  const std::string name = action->get<std::string>();
  if (name == "decline") return action_required::ElicitationAnswer::decline();
  if (name == "cancel") return action_required::ElicitationAnswer::cancel();
  if (name != "accept") {
    log::warn(kElicitationLogTarget, "Unsupported ACP elicitation action", {{"action", name}});
    return action_required::ElicitationAnswer::cancel();
  }
  std::map<std::string, Json> values;
  // Accepting without content, or with null, gives an answer with an empty object.
  if (auto content = result.find("content"); content != result.end() && !content->is_null()) {
    if (!content->is_object()) return Fail(invalid_type(*content, "a map"));
    for (const auto& [k, value] : content->items()) {
      const bool plain = value.is_string() || value.is_number() || value.is_boolean();
      // is_string_list returns a text when the value is bad, so this branch takes what is neither
      // plain nor a list of strings: ["a", "b"] and [] pass, while ["a", 1], null and {} fail.
      if (!plain && is_string_list(value)) {
        return Fail("data did not match any variant of untagged enum ElicitationContentValue");
      }
      values.emplace(k, value);
    }
  }
  Json content = Json::object();
  for (auto& [k, value] : values) content[k] = std::move(value);
  return action_required::ElicitationAnswer::accept(std::move(content));
}

}  // namespace tovan::acp::server::elicitation
