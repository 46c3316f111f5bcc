#pragma once
// Finding a called tool in the listed tools by the name a model wrote.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/mcp/records.hpp>

namespace tovan::extension_manager {

inline constexpr int kResourceNotFound = -32002;

struct RoutedTool {
  const mcp::Tool* tool;
  std::string current_name;  // the name that matched, after any re-resolution
};

// The exact name first; after a miss, once, the name trimmed of Unicode white space and
// of a "functions." or "functions:" prefix, compared with each tool's name, its dotted
// form and its owner-qualified forms. No match, or matches of two different tools, is
// "Tool '<requested>' not found. Available tools: [a, b]".
[[nodiscard]] std::expected<RoutedTool, mcp::ErrorObject> find_routed_tool(const std::vector<mcp::Tool>& tools,
                                                                           const std::string& requested);


}  // namespace tovan::extension_manager
