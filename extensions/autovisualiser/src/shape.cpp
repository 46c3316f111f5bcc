/*
 * Interprets shape descriptions in two directions: reading JSON against a shape into a normalised
 * record, and writing the JSON Schema that describes the same shape. Both are recursive walks that
 * switch on the kind, so a new kind needs a case in read_shape and one in the generator. Reading
 * keeps no state between calls. Generating collects named definitions in one Generator, which
 * generate_schema attaches to the root at the end.
 */
#include "tovan/autovisualiser/shape.hpp"

#include <string>

#include <tovan/mcp_builtin/lenient_data.hpp>

#include "tovan/base/try.hpp"

namespace tovan::autovisualiser {

// The basic shapes are single static objects handed out by reference, so their addresses can be
// stored in fields and lists for the life of the program.
const Shape& string_shape() {
  static const Shape s{.kind = Shape::Kind::string};
  return s;
}
const Shape& boolean_shape() {
  static const Shape s{.kind = Shape::Kind::boolean};
  return s;
}
const Shape& f64_shape() {
  static const Shape s{.kind = Shape::Kind::f64};
  return s;
}

namespace {

json::Result<Json> read_record(const Shape& shape, const json::Node& node) {
  json::ObjectReader r(node, "struct " + std::string(shape.name));
  auto read_field = [](const Field& f) {
    return [&f](const json::Node& n) { return f.lenient ? read_lenient(*f.shape, n) : read_shape(*f.shape, n); };
  };
  // Runs parallel to shape.fields: an absent optional still takes a slot as nullopt, which keeps
  // index i on the same field in both lists.
  std::vector<std::optional<Json>> values;
  values.reserve(shape.fields.size());
  for (const Field& f : shape.fields) {
    if (f.required) {
      values.emplace_back(r.required(json::Keys(f.name), read_field(f)));
    } else {
      values.push_back(r.optional(json::Keys(f.name), read_field(f)));
    }
  }
  // The field reads above are not checked one by one; a failure comes out here, so no value may be
  // used before this line.
  TOVAN_TRY_VOID(r.finish());
  Json out = Json::object();
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (values[i]) out[std::string(shape.fields[i].name)] = std::move(*values[i]);
  }
  return out;
}

}  // namespace

json::Result<Json> read_shape(const Shape& shape, const json::Node& node) {
  switch (shape.kind) {
    case Shape::Kind::string: {
      TOVAN_TRY(auto s, json::decode<std::string>(node));
      return Json(std::move(s));
    }
    case Shape::Kind::boolean: {
      TOVAN_TRY(auto b, json::decode<bool>(node));
      return Json(b);
    }
    case Shape::Kind::f64: {
      // Decoding as double makes a whole number a float, so 5 in a call is written back as 5.0.
      TOVAN_TRY(auto d, json::decode<double>(node));
      return Json(d);
    }
    case Shape::Kind::list: {
      if (!node.is_array()) return std::unexpected(node.invalid_type("a sequence"));
      Json out = Json::array();
      for (json::Node e : node.elements()) {
        auto v = read_shape(*shape.element, e);
        // The first element that does not fit ends the read, and the elements already read are
        // dropped.
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case Shape::Kind::record:
      return read_record(shape, node);
    case Shape::Kind::enumeration: {
      std::vector<std::string_view> names;
      for (const auto& v : shape.values) names.push_back(v.value);
      TOVAN_TRY(auto i, json::read_unit_variant(node, names));
      return Json(std::string(names[i]));
    }
    case Shape::Kind::untagged:
      // The first alternative that reads the node wins, so a narrower one must stand before a
      // wider one that would also accept it. Errors of the single alternatives are dropped in
      // favour of one message naming the whole choice.
      for (const Alternative& a : shape.alternatives) {
        if (auto v = read_shape(*a.shape, node)) return v;
      }
      return std::unexpected(json::untagged_mismatch(node, shape.name));
  }
  // Reached only if kind holds none of the enumerators, since each case above returns.
  return std::unexpected(node.invalid_type("a value"));
}

json::Result<Json> read_lenient(const Shape& shape, const json::Node& node) {
  if (!node.is_string()) return read_shape(shape, node);
  TOVAN_TRY(auto parsed, mcp_builtin::lenient_data(node));
  // Goes on with read_shape, so just one layer of quoting is removed: the string "[1, 2]" reads as
  // a list, but a string that parses to another string is read as a string.
  return read_shape(shape, json::Node(parsed));
}

namespace {

// schema_of gives the form used where a shape is mentioned, often just a reference, and definition
// writes the body itself. One object serves one schema, because defs_ gathers the definitions met
// on the way.
class Generator {
public:
  Json schema_of(const Shape& shape) {
    switch (shape.kind) {
      case Shape::Kind::string: return Json{{"type", "string"}};
      case Shape::Kind::boolean: return Json{{"type", "boolean"}};
      case Shape::Kind::f64: {
        Json v = Json::object();
        v["type"] = "number";
        v["format"] = "double";
        return v;
      }
      case Shape::Kind::list: {
        Json v = Json::object();
        v["type"] = "array";
        v["items"] = schema_of(*shape.element);
        return v;
      }
      case Shape::Kind::record:
        if (shape.in_place) return definition(shape);
        [[fallthrough]];
      case Shape::Kind::enumeration:
      case Shape::Kind::untagged: {
        std::string name(shape.name);
        // The name is the identity of a definition, so two different shapes with one name would
        // share the first body. The entry made before the body also ends recursion: a record that
        // contains itself finds its name taken and gets a $ref.
        if (!defs_.contains(name)) {
          defs_[name] = nullptr;  // reserved first, so an outer record precedes its parts
          // The right side is evaluated before defs_[name] is looked up again, so entries added by
          // nested definitions cannot leave a stale reference.
          defs_[name] = definition(shape);
        }
        return Json{{"$ref", "#/$defs/" + name}};
      }
    }
    return Json::object();
  }

  Json definition(const Shape& shape) {
    Json v = Json::object();
    switch (shape.kind) {
      case Shape::Kind::record: {
        v["type"] = "object";
        Json props = Json::object();
        Json required = Json::array();
        for (const Field& f : shape.fields) {
          props[std::string(f.name)] = field_schema(f);
          if (f.required) required.push_back(std::string(f.name));
        }
        v["properties"] = std::move(props);
        // Left out when every field is optional, so no empty list is published.
        if (!required.empty()) v["required"] = std::move(required);
        break;
      }
      case Shape::Kind::enumeration: {
        Json one_of = Json::array();
        for (const auto& e : shape.values) {
          Json c = Json::object();
          c["type"] = "string";
          c["const"] = std::string(e.value);
          c["description"] = std::string(e.description);
          one_of.push_back(std::move(c));
        }
        v["oneOf"] = std::move(one_of);
        break;
      }
      case Shape::Kind::untagged: {
        Json any_of = Json::array();
        for (const auto& a : shape.alternatives) {
          Json s = schema_of(*a.shape);
          // Replaces the description an in-place record brought along. Beside a $ref it is also
          // valid, as draft 2020-12 allows other keywords there.
          s["description"] = std::string(a.description);
          any_of.push_back(std::move(s));
        }
        v["anyOf"] = std::move(any_of);
        break;
      }
      default: break;
    }
    if (!shape.description.empty()) v["description"] = std::string(shape.description);
    return v;
  }

  // An optional field also admits null. A string becomes {"type": ["string", "null"]}, while a
  // reference, which has no type member, becomes {"anyOf": [{"$ref": ...}, {"type": "null"}]}.
  Json field_schema(const Field& f) {
    Json s = schema_of(*f.shape);
    if (!f.required) {
      auto type = s.find("type");
      if (type != s.end() && type->is_string()) {
        *type = Json::array({*type, "null"});
      } else {
        Json wrapped = Json::object();
        wrapped["anyOf"] = Json::array({std::move(s), Json{{"type", "null"}}});
        s = std::move(wrapped);
      }
    }
    // Set last so that it lands on the outer object and not inside the anyOf.
    s["description"] = std::string(f.description);
    return s;
  }

  Json defs_ = Json::object();
};

}  // namespace

Json generate_schema(const Shape& params) {
  Generator g;
  // The root is written in place and is not entered in defs_. If it contains itself, schema_of
  // adds a second copy under "$defs" for the inner references.
  Json root = g.definition(params);
  if (!root.contains("title")) root["title"] = std::string(params.name);
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  if (!g.defs_.empty()) root["$defs"] = std::move(g.defs_);
  return root;
}

}  // namespace tovan::autovisualiser
