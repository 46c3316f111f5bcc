#include "tovan/extension_manager/tool_filter.hpp"

#include <string>

#include "tovan/extension_manager/tool_metadata.hpp"

namespace tovan::extension_manager {

namespace {

std::string owner_of(const mcp::Tool& tool) {
  if (auto named = extension_name_from_meta(tool)) return normalize_extension_name(*named);
  // Without metadata the prefix is taken as written: a prefix not in normal form owns
  // nothing a caller can ask for.
  return tool.name.substr(0, tool.name.find("__"));
}

}  // namespace

std::vector<mcp::Tool> filter_tools_by_extension(const std::vector<mcp::Tool>& tools,
                                                 std::optional<std::string_view> keep,
                                                 std::optional<std::string_view> leave_out) {
  std::optional<std::string> keep_name;
  std::optional<std::string> leave_name;
  if (keep) keep_name = normalize_extension_name(*keep);
  if (leave_out) leave_name = normalize_extension_name(*leave_out);
  std::vector<mcp::Tool> out;
  for (const auto& tool : tools) {
    const std::string owner = owner_of(tool);
    if (leave_name && owner == *leave_name) continue;
    if (keep_name && owner != *keep_name) continue;
    out.push_back(tool);
  }
  return out;
}

}  // namespace tovan::extension_manager
