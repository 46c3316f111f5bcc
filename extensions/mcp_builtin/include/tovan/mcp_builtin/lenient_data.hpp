#pragma once
// The `data` argument of the chart tools, which models often send as a string holding
// JSON: such a string is parsed once and the parsed value takes its place.
//
//   out.data = r.required("data", [](const json::Node& n) -> json::Result<SankeyData> {
//     TOVAN_TRY(auto value, mcp_builtin::lenient_data(n));
//     return json::from_value<SankeyData>(value);
//   });

#include <tovan/json/json.hpp>

namespace tovan::mcp_builtin {

// The value itself, or the value a string holding JSON text gives.
[[nodiscard]] json::Result<Json> lenient_data(const json::Node& node);

// "the 'data' parameter was a JSON-encoded string that could not be parsed as JSON
// (<parser error at line L column C>); provide 'data' as a JSON object, not a string"
[[nodiscard]] json::Error data_string_parse_error(const json::Error& parse_error);

}  // namespace tovan::mcp_builtin
