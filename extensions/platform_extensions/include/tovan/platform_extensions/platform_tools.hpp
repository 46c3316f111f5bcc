#pragma once
// What the in-process extensions of this library share beside their base: the one-text
// tool result they answer with and the record of a listed tool.

#include <string>

#include <tovan/mcp/records.hpp>

namespace tovan::platform_extensions {

// One text item; `is_error` is always written out.
[[nodiscard]] mcp::CallToolResult text_result(std::string text, bool is_error);

// A tool as listed: the record and the whole object the model-facing side reads.
[[nodiscard]] mcp::Tool listed_tool(std::string name, std::string description, Json input_schema,
                                    Json annotations);

}  // namespace tovan::platform_extensions
