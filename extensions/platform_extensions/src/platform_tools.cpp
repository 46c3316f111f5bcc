/*
 * Wraps a tool's answer text and its listing data into MCP records; a failure is an ordinary
 * result with the error flag set.
 */
#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

mcp::CallToolResult text_result(std::string text, bool is_error) {
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  result.is_error = is_error;
  return result;
}

mcp::Tool listed_tool(std::string name, std::string description, Json input_schema, Json annotations) {
  return mcp::Tool::described(std::move(name), std::move(description), std::move(input_schema),
                              std::move(annotations));
}

}  // namespace tovan::platform_extensions
