#pragma once
// What the in-process extensions of this library share: the server information each
// returns from get_info, and the one-text tool result they answer with.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/mcp/records.hpp>

namespace tovan::platform_extensions {

enum class Capabilities { tools, none };

[[nodiscard]] mcp::InitializeResult platform_descriptor(std::string_view name, std::string_view title,
                                                        std::optional<std::string> instructions,
                                                        Capabilities capabilities = Capabilities::tools);

// One text item; `is_error` is always written out.
[[nodiscard]] mcp::CallToolResult text_result(std::string text, bool is_error);

// A tool as listed: the record and the whole object the model-facing side reads.
[[nodiscard]] mcp::Tool listed_tool(std::string name, std::string description, Json input_schema,
                                    Json annotations);

}  // namespace tovan::platform_extensions
