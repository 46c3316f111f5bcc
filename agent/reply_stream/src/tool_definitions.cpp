/*
 * Turns MCP tools into provider definitions one for one, with no filtering or deduplication; an
 * empty list gives an empty one.
 */
#include "tovan/reply_stream/tool_definitions.hpp"

namespace tovan::reply_stream {

std::vector<provider::ToolDefinition> tool_definitions(const std::vector<mcp::Tool>& tools) {
  std::vector<provider::ToolDefinition> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    out.push_back({tool.name, tool.description, tool.input_schema});
  }
  return out;
}

}  // namespace tovan::reply_stream
