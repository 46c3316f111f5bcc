#pragma once
// Reading the content blocks of a tool source's result straight into the conversation's items.

#include <vector>

#include "tovan/conversation/mcp.hpp"
#include "tovan/json/json.hpp"

namespace tovan::conversation {

// The blocks as sent, read into items; their texts are not cleaned.
json::Result<std::vector<McpContent>> decode_mcp_content_list(const json::Node& node);

}  // namespace tovan::conversation
