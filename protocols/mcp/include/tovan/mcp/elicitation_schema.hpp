#pragma once
// The requested schema of an elicitation form, read into the property kinds a form can
// show and written back in their JSON form: a front end sees only the keys it knows, in
// one order, whatever else the server put there. Properties keep the order the server
// listed them in.

#include <expected>
#include <string>

#include <tovan/json/json.hpp>

namespace tovan::mcp {

// Kinds: string, number, integer, boolean, single choice (plain "enum" or titled
// "oneOf"), multiple choice ("array" with plain "enum" or titled "anyOf" items) and the
// legacy choice with "enumNames". The error names the property and what did not fit.
[[nodiscard]] std::expected<Json, std::string> rebuild_elicitation_schema(const Json& requested);

}  // namespace tovan::mcp
