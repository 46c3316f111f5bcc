/*
 * Translates a JSON schema into TypeScript text by recursive descent. type_of picks a form from
 * the first keyword it recognises and passes the work to join_members, object_body or simple_type,
 * which call back into it for nested schemas. Two counters travel along: depth bounds the
 * recursion, and level only sets the indentation. Nested objects are written inline, so
 * declare_type produces one definition, wrapping the root's text as an interface or a type alias.
 */
#include <tovan/code_mode/declarations.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tovan::code_mode {
namespace {

// Deeper schemas read as `any`: declarations stay small and nesting cannot exhaust the stack.
constexpr int kMaxDepth = 24;

// Accepts ASCII letters, underscore, dollar sign and, after the first character, digits: "a1"
// passes, "1a" does not. Names with other characters are turned away and get quoted by
// property_key.
bool is_identifier(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!(alpha || (i > 0 && digit))) {
      return false;
    }
  }
  return true;
}

// A name such as my-key is written as a quoted JSON string, which TypeScript accepts as a property
// key.
std::string property_key(const std::string& name) {
  return is_identifier(name) ? name : Json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string literal(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string indent_of(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

// Declared ahead because the helpers below and type_of call one another.
std::string type_of(const Json& schema, int depth, int level);

// Members are compared by their generated text, so string, integer and number give "(string) |
// (number)": the last two both read as number. The parentheses keep a member that is itself a
// union in one piece inside an intersection. A single remaining member is returned bare.
std::string join_members(const Json& list, std::string_view sep, int depth, int level) {
  std::vector<std::string> parts;
  for (const auto& member : list) {
    std::string t = type_of(member, depth + 1, level);
    bool seen = false;
    for (const auto& p : parts) {
      seen = seen || p == t;
    }
    if (!seen) {
      parts.push_back(std::move(t));
    }
  }
  if (parts.empty()) {
    return "unknown";
  }
  if (parts.size() == 1) {
    return parts.front();
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) {
      out += sep;
    }
    out += "(" + p + ")";
  }
  return out;
}

// A property missing from `required` gets a question mark: with only a required, a string a and an
// integer b become "a: string;" and "b?: number;". Members are indented one level deeper than the
// closing brace, and the opening brace carries no indent because it follows text already on the
// line.
std::string object_body(const Json& schema, int depth, int level) {
  std::vector<std::string> required;
  if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
    for (const auto& r : *it) {
      if (r.is_string()) {
        required.push_back(r.get<std::string>());
      }
    }
  }
  std::string body;
  const std::string pad = indent_of(level + 1);
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
    for (const auto& [name, sub] : props->items()) {
      bool is_required = false;
      for (const auto& r : required) {
        is_required = is_required || r == name;
      }
      if (sub.is_object()) {
        if (auto d = sub.find("description"); d != sub.end() && d->is_string()) {
          body += doc_comment(d->get<std::string>(), pad) + "\n";
        }
      }
      body += fmt::format("{}{}{}: {};\n", pad, property_key(name), is_required ? "" : "?",
          type_of(sub, depth + 1, level + 1));
    }
  }
  auto extra = schema.find("additionalProperties");
  // The lookup by key on a const object needs the key to exist, so contains() has to come first in
  // this condition.
  const bool has_props = schema.contains("properties") && schema["properties"].is_object() &&
                         !schema["properties"].empty();
  // An explicit false adds no index signature, a schema object gives the index its type, and other
  // values give unknown. When the keyword is absent, the index is added only if no properties are
  // listed, so a bare object type still accepts arbitrary keys.
  if (extra != schema.end() && !(extra->is_boolean() && !extra->get<bool>())) {
    body += fmt::format("{}[key: string]: {};\n", pad, extra->is_object() ? type_of(*extra, depth + 1, level + 1) : "unknown");
  } else if (!has_props && extra == schema.end()) {
    body += fmt::format("{}[key: string]: unknown;\n", pad);
  }
  return "{\n" + body + indent_of(level) + "}";
}

std::string simple_type(std::string_view name, const Json& schema, int depth, int level) {
  if (name == "string") {
    return "string";
  }
  if (name == "number" || name == "integer") {
    return "number";
  }
  if (name == "boolean") {
    return "boolean";
  }
  if (name == "null") {
    return "null";
  }
  if (name == "array") {
    auto items = schema.find("items");
    if (items != schema.end() && items->is_object()) {
      // The generic form needs no parentheses around a union: items of type string or null give
      // Array<string | null>, whereas a [] suffix would bind to null alone.
      return "Array<" + type_of(*items, depth + 1, level) + ">";
    }
    return "unknown[]";
  }
  if (name == "object") {
    return object_body(schema, depth, level);
  }
  return "unknown";
}

// The order of the checks decides which keyword wins: const, enum, anyOf, oneOf, allOf, then type.
// A schema with both anyOf and type is described by its anyOf alone.
std::string type_of(const Json& schema, int depth, int level) {
  // The root has depth 0, so depth 24 is still expanded and depth 25 reads as any.
  if (depth > kMaxDepth) {
    return "any";
  }
  if (schema.is_boolean()) {
    // In JSON Schema, true accepts every value and false accepts none, which any and never
    // express.
    return schema.get<bool>() ? "any" : "never";
  }
  if (!schema.is_object()) {
    return "any";
  }
  if (auto c = schema.find("const"); c != schema.end()) {
    return literal(*c);
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !e->empty()) {
    std::string out;
    for (const auto& v : *e) {
      // The values are written as JSON literals, so the enum "a", 1, null becomes "a" | 1 | null.
      out += (out.empty() ? "" : " | ") + literal(v);
    }
    return out;
  }
  for (const char* key : {"anyOf", "oneOf"}) {
    if (auto u = schema.find(key); u != schema.end() && u->is_array() && !u->empty()) {
      return join_members(*u, " | ", depth, level);
    }
  }
  if (auto a = schema.find("allOf"); a != schema.end() && a->is_array() && !a->empty()) {
    return join_members(*a, " & ", depth, level);
  }
  auto type = schema.find("type");
  if (type != schema.end() && type->is_string()) {
    return simple_type(type->get<std::string>(), schema, depth, level);
  }
  // A list of types is a union over the same schema: "string" with "null" gives string | null, and
  // an "object" entry still reads the properties beside it. Entries that are not strings are
  // skipped.
  if (type != schema.end() && type->is_array() && !type->empty()) {
    std::vector<std::string> parts;
    for (const auto& t : *type) {
      if (t.is_string()) {
        parts.push_back(simple_type(t.get<std::string>(), schema, depth, level));
      }
    }
    if (parts.empty()) {
      return "unknown";
    }
    std::string out;
    for (const auto& p : parts) {
      out += (out.empty() ? "" : " | ") + p;
    }
    return out;
  }
  // A schema that lists properties without naming a type is treated as an object.
  if (schema.contains("properties")) {
    return object_body(schema, depth, level);
  }
  return "any";
}

}  // namespace

std::string doc_comment(std::string_view description, std::string_view indent) {
  if (description.empty()) {
    return {};
  }
  std::string text(description);
  // A description must not close the comment early.
  for (std::size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at + 3)) {
    text.replace(at, 2, "*\\/");
  }
  std::string out = std::string(indent) + "/**\n";
  std::size_t start = 0;
  // The bound includes the end of the text, so a description ending in a newline yields a last
  // empty line: "a\n" gives " * a" and then " *".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Dropping the carriage return makes descriptions with Windows line ends read the same as
    // others.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    out += std::string(indent) + (line.empty() ? " *" : " * " + line) + "\n";
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  // No newline follows the closing mark; callers add their own.
  return out + std::string(indent) + " */";
}

TypeDeclaration declare_type(std::string_view type_name, const Json& schema) {
  std::string body = type_of(schema, 0, 0);
  // A root that reads as any needs no definition, and its description is dropped with it. The
  // constant string "any" is not caught here, because its literal carries quotes.
  if (body == "any") {
    return {"any", {}};
  }
  std::string definitions;
  if (schema.is_object()) {
    if (auto d = schema.find("description"); d != schema.end() && d->is_string()) {
      definitions = doc_comment(d->get<std::string>()) + "\n";
    }
  }
  // Text from object_body opens with a brace and can stand as an interface body. A union of
  // several objects opens with a parenthesis, and an interface cannot express it, so it becomes a
  // type alias.
  if (!body.empty() && body.front() == '{') {
    definitions += fmt::format("export interface {} {}", type_name, body);
  } else {
    definitions += fmt::format("export type {} = {};", type_name, body);
  }
  return {std::string(type_name), std::move(definitions)};
}

}  // namespace tovan::code_mode
