#pragma once
// The arguments of the extension's own tools as the model sends them. A failure is the
// reader's description ("invalid type: integer `5`, expected a string"); the caller puts
// "Failed to parse arguments: " before it.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <tovan/mcp/records.hpp>

namespace tovan::code_execution {

// One declared call of the script, shown to the user and never executed.
struct ToolGraphNode {
  std::string tool;
  std::string description;
  std::vector<std::uint64_t> depends_on;
};

struct ExecuteWithToolGraph {
  std::string code;
  std::vector<ToolGraphNode> tool_graph;
};

[[nodiscard]] std::expected<ExecuteWithToolGraph, std::string> read_execute_arguments(const Json& arguments);
// `command`, empty when absent.
[[nodiscard]] std::expected<std::string, std::string> read_bash_command(const Json& arguments);

}  // namespace tovan::code_execution
