#pragma once
// A tool source's answer in the form the conversation keeps.

#include <optional>

#include <tovan/conversation/message.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::agent {

// The result's content decoded into conversation items; a result that does not decode
// becomes -32603 "Failed to read tool result: {}".
conversation::ToolResult<conversation::CallToolResult> to_tool_result(const mcp::CallToolResult& result);

// A platform event carried in a tool result's "_meta" as "platform_notification"
// ({"method": ..., "params": ...}); none when absent or malformed.
std::optional<mcp::Notification> platform_notification_in(const std::optional<Json>& meta);

}  // namespace tovan::agent
