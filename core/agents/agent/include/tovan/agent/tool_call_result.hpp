#pragma once
// A tool source's answer in the form the conversation keeps.

#include <tovan/conversation/message.hpp>
#include <tovan/mcp_protocol/records.hpp>

namespace tovan::agent {

// The result's content decoded into conversation items; a result that does not decode
// becomes -32603 "Failed to read tool result: {}".
conversation::ToolResult<conversation::CallToolResult> to_tool_result(const mcp::CallToolResult& result);

}  // namespace tovan::agent
