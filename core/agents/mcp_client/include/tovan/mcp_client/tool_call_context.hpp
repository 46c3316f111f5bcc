#pragma once
// On whose behalf a tool call runs.

#include <filesystem>
#include <optional>
#include <string>

namespace tovan::mcp_client {

struct ToolCallContext {
  std::string session_id;
  std::optional<std::filesystem::path> working_dir;
  // The model's tool request this call answers; empty counts as absent.
  std::optional<std::string> tool_call_request_id;
};

}  // namespace tovan::mcp_client
