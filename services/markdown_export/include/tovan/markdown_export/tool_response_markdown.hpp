#pragma once
// One tool response as a short Markdown section of a session export: text as written or
// fenced, binary data summarised, content meant only for the assistant left out.

#include <string>

#include "tovan/conversation/mcp.hpp"

namespace tovan::markdown_export {

[[nodiscard]] std::string tool_response_to_markdown(
    const conversation::ToolResult<conversation::CallToolResult>& result);

}  // namespace tovan::markdown_export
