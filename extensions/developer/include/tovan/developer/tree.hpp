#pragma once
// The tree tool: an outline of a folder with line counts, honouring ignore files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <tovan/json/node.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::developer {

struct TreeParams {
  std::string path;
  std::uint32_t depth = 2;  // levels below the start folder beyond its own entries; 0: no limit
  static json::Result<TreeParams> from_json(const json::Node& node);
};

struct TreeNode {
  std::map<std::string, TreeNode> dirs;  // byte-wise name order
  std::map<std::string, std::uint64_t> files;
  std::uint64_t total_lines = 0;

  // Fills in and returns total_lines of this node and every node below.
  std::uint64_t compute_total();
};

// "[n]" below 1000, else "[nK]" with the thousands rounded down.
[[nodiscard]] std::string format_count(std::uint64_t count);
// Folders first, then files, each line indented two blanks per level.
void render_tree(const TreeNode& node, std::size_t level, std::string& out);

// The outline as one text item; is_error only for a missing path or one that is not a folder.
[[nodiscard]] mcp::CallToolResult build_tree(const TreeParams& params,
                                             const std::optional<std::filesystem::path>& working_dir);

}  // namespace tovan::developer
