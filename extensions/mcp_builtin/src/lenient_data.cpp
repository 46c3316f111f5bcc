/*
 * Replaces a string argument by the JSON value it holds and passes other values through unchanged.
 */
#include "tovan/mcp_builtin/lenient_data.hpp"

namespace tovan::mcp_builtin {

json::Error data_string_parse_error(const json::Error& parse_error) {
  return json::Error("the 'data' parameter was a JSON-encoded string that could not be parsed as JSON (" +
                     parse_error.text() + "); provide 'data' as a JSON object, not a string");
}

json::Result<Json> lenient_data(const json::Node& node) {
  if (!node.is_string()) return node.value();
  // There is no second pass, so a string that itself holds a JSON string still comes back as a
  // string.
  auto parsed = json::parse(node.value().get_ref<const std::string&>());
  if (!parsed) return std::unexpected(data_string_parse_error(parsed.error()));
  return std::move(*parsed);
}

}  // namespace tovan::mcp_builtin
