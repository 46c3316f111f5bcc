#pragma once
// The records the tools take, described once: the same description reads a call's
// arguments, writes the record back as JSON and generates the published input schema,
// so the three can never disagree.

#include <string_view>
#include <vector>

#include "tovan/json/json.hpp"

namespace tovan::autovisualiser {

struct Shape;

struct Field {
  std::string_view name;
  const Shape* shape = nullptr;
  bool required = true;
  std::string_view description;
  // Read under the lenient rule of `data` (read_lenient).
  bool lenient = false;
};

struct EnumValue {
  std::string_view value;
  std::string_view description;
};

struct Alternative {
  const Shape* shape = nullptr;
  std::string_view description;
};

struct Shape {
  enum class Kind { string, boolean, f64, list, record, enumeration, untagged };
  Kind kind = Kind::string;
  // Records, enumerations and untagged choices: the definition name under "$defs".
  std::string_view name;
  std::string_view description;
  // A record written in place (an untagged alternative) rather than under "$defs".
  bool in_place = false;
  const Shape* element = nullptr;  // list
  std::vector<Field> fields;       // record
  std::vector<EnumValue> values;   // enumeration
  std::vector<Alternative> alternatives;  // untagged, tried in order
};

const Shape& string_shape();
const Shape& boolean_shape();
const Shape& f64_shape();

// Reads `node` as `shape` and gives the record written back: declared members only, in
// declaration order, absent optionals left out, every number a float.
json::Result<Json> read_shape(const Shape& shape, const json::Node& node);

// The lenient rule of `data` (mcp_builtin::lenient_data): a JSON string is parsed once
// as a JSON document first.
json::Result<Json> read_lenient(const Shape& shape, const json::Node& node);

// The generated schema of a parameter record: the record, its "title", "$schema" and
// the "$defs" it met, before publishing.
Json generate_schema(const Shape& params);

}  // namespace tovan::autovisualiser
