#pragma once
// A JSON Schema validator for the keywords tool and answer schemas use: type, enum,
// const, properties, required, additionalProperties, patternProperties, min/maxProperties,
// items, prefixItems, min/maxItems, uniqueItems, min/maxLength, pattern, minimum, maximum,
// exclusiveMinimum, exclusiveMaximum, multipleOf, allOf, anyOf, oneOf, not, if/then/else
// and local $ref ("#/..."); patterns are PCRE2 (UTF). Unknown keywords (format, title, description, ...) are
// annotations and ignored.
//
//   auto v = Validator::compile(schema);      // error text for a malformed schema
//   for (auto& e : v->validate(value)) ...    // every violation, in schema order

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::json_schema {

using ::tovan::Json;

struct ValidationError {
  std::string instance_path;  // JSON Pointer into the value; empty for the whole value
  std::string message;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

class Validator {
public:
  // Checks the schema's shape: a bool or an object whose known keywords have values of
  // the right kind, patterns that compile and references that resolve.
  static std::expected<Validator, std::string> compile(const Json& schema);

  [[nodiscard]] std::vector<ValidationError> validate(const Json& value) const;
  [[nodiscard]] bool is_valid(const Json& value) const { return validate(value).empty(); }

private:
  explicit Validator(std::shared_ptr<const Json> root) : root_(std::move(root)) {}
  std::shared_ptr<const Json> root_;
};

}  // namespace tovan::json_schema
