/*
 * Builds the MCP records a platform extension answers with: its initialize result, plain text tool
 * results and tool listings.
 */
#include "tovan/platform_extensions/platform_descriptor.hpp"

namespace tovan::platform_extensions {

mcp::InitializeResult platform_descriptor(std::string_view name, std::string_view title,
                                          std::optional<std::string> instructions, Capabilities capabilities) {
  mcp::InitializeResult info;
  info.protocol_version = std::string(mcp::protocol_version::latest);
  info.server_info = mcp::Implementation{std::string(name), "1.0.0", std::string(title)};
  info.capabilities = Json::object();
  // Only Capabilities::tools adds the entry that announces tools; otherwise capabilities stays an
  // empty object, not null.
  if (capabilities == Capabilities::tools) info.capabilities["tools"] = Json::object();
  info.instructions = std::move(instructions);
  return info;
}

mcp::CallToolResult text_result(std::string text, bool is_error) {
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  // Set for success too, so the field then holds false instead of being left without a value.
  result.is_error = is_error;
  return result;
}

mcp::Tool listed_tool(std::string name, std::string description, Json input_schema, Json annotations) {
  return mcp::Tool::described(std::move(name), std::move(description), std::move(input_schema),
                              std::move(annotations));
}

}  // namespace tovan::platform_extensions
