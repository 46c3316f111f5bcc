#pragma once
// Simplifies a tool's JSON input schema in place so that models see plain string
// enumerations: unions of string constants collapse into "enum" lists, references to
// string enumerations under the root's "$defs" are inlined, and definitions nothing
// references any more are pruned. Schemas that declare draft 00 to 04 are left alone.
// Key order follows the object rules of the JSON layer: a replaced key keeps its place,
// a new key is appended, a removed key's place is taken by the last key.

#include <set>
#include <string>
#include <string_view>

#include "tovan/json/document.hpp"

namespace tovan::tool_schema_normalize {

// Whether anything changed. Never fails; the schema stays an object. A schema nested
// deeper than kMaxDepth is left unchanged.
bool normalize_tool_schema(Json& schema);

inline constexpr std::size_t kMaxDepth = 128;

// The passes, exposed for their tests.
[[nodiscard]] bool declares_legacy_draft(const Json& value);
bool collapse_string_unions(Json& node);
[[nodiscard]] bool contains_key_anywhere(const Json& value, std::string_view key);
// The definition names a reference protects: after "#/$defs/" up to the next "/", as
// written, percent-decoded and JSON-pointer unescaped.
void collect_ref_target(std::string_view key, const Json& value, std::set<std::string>& names);
void collect_ref_targets(const Json& value, std::set<std::string>& names);

}  // namespace tovan::tool_schema_normalize
