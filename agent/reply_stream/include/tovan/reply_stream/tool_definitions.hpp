#pragma once
// The tools a model call is offered, in the provider's form.

#include <vector>

#include <tovan/mcp/records.hpp>
#include <tovan/provider/tool_definition.hpp>

namespace tovan::reply_stream {

// Name, description and input schema of each tool, in order.
std::vector<provider::ToolDefinition> tool_definitions(const std::vector<mcp::Tool>& tools);

}  // namespace tovan::reply_stream
