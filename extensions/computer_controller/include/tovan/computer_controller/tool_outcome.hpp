#pragma once
// What a tool of the computer-controller server gives: its one result text, or an MCP
// error (code and message, no data).

#include <expected>
#include <string>

namespace tovan::computer_controller {

namespace error_code {
inline constexpr int resource_not_found = -32002;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
}  // namespace error_code

struct ToolError {
  int code = error_code::internal_error;
  std::string message;
};

using ToolOutcome = std::expected<std::string, ToolError>;

[[nodiscard]] inline std::unexpected<ToolError> tool_error(int code, std::string message) {
  return std::unexpected(ToolError{code, std::move(message)});
}

}  // namespace tovan::computer_controller
