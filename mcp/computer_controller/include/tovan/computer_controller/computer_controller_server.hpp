#pragma once
// The computer-controller server record: its cache folder, instructions and three tools
// (pdf_tool, docx_tool, xlsx_tool), and the call of one tool by name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/json/json.hpp>

#include "tovan/computer_controller/tool_outcome.hpp"

namespace tovan::computer_controller {

inline constexpr std::string_view server_name = "tovan-computercontroller";

struct ToolDefinition {
  std::string name;
  std::string description;
  json::Value input_schema;
};

class ComputerControllerServer {
public:
  // Resolves the cache folder and creates it; a folder that cannot be created is logged
  // as a warning (never printed: standard output may carry the protocol) and kept.
  [[nodiscard]] static ComputerControllerServer create();
  explicit ComputerControllerServer(std::filesystem::path cache_folder);

  [[nodiscard]] const std::filesystem::path& cache_folder() const { return cache_folder_; }
  [[nodiscard]] static const std::string& instructions();
  // The three tools in name order.
  [[nodiscard]] static const std::vector<ToolDefinition>& tools();

  // The tool's outcome; none for a name that is not one of the three. Arguments that do
  // not decode give -32602 "failed to deserialize parameters: <reason>".
  [[nodiscard]] std::optional<ToolOutcome> call_tool(std::string_view name, const json::Value* arguments) const;

private:
  std::filesystem::path cache_folder_;
};

// Where the server keeps what it produces: the user's cache folder joined with
// "computer_controller", or the temporary folder when there is no home folder.
[[nodiscard]] std::filesystem::path resolve_cache_folder();

}  // namespace tovan::computer_controller
