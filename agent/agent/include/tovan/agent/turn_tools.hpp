#pragma once
// The tools offered to the model in one turn: every extension's tools and the
// final-output tool, refused when two share a name, shaped for code mode, cut to those
// the model may see, sorted by name.

#include <memory>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/provider/tool_definition.hpp>

namespace tovan::agent {

// "multiple tools registered '{name}'" for the first name seen twice.
Result<void> ensure_unique_tool_names(const std::vector<mcp::Tool>& tools);

// With code execution on, the disclosure setting decides: sidecar keeps every tool and
// tells its return schema; otherwise only tools of platform extensions that keep their
// own names and tools with an app resource stay. Then hidden tools go and the rest are
// sorted by name (byte order, stable).
std::vector<mcp::Tool> shape_turn_tools(std::vector<mcp::Tool> tools, bool code_execution);

struct ToolShimPrompt {
  std::vector<provider::ToolDefinition> tools;       // sent as native tools
  std::vector<provider::ToolDefinition> shim_tools;  // described in the prompt instead
  std::string prompt;
};

// For a model without native tool calls the tools move into the prompt, with the
// instruction to name one call at a time as JSON; otherwise nothing changes.
ToolShimPrompt apply_tool_shim_prompt(std::vector<provider::ToolDefinition> tools, std::string prompt, bool toolshim);

// In smart-approve mode the permission inspector (the inspector named "permission")
// learns which of the turn's tools declare themselves read-only; without one, nothing.
void refresh_read_only_tools(const Agent& agent, const std::vector<mcp::Tool>& tools);

// The shaped tools of a turn and their wire form. Immutable once built: turns whose
// listing and shaping inputs are equal hold the same one.
struct TurnTools {
  std::vector<mcp::Tool> tools;
  std::vector<provider::ToolDefinition> definitions;
};
using TurnToolsPtr = std::shared_ptr<const TurnTools>;

// Listing, duplicate check and shaping of one turn; in smart-approve mode the read-only
// tools are refreshed. Without a final-output tool the result is shared by every turn of
// any agent whose extensions gave the same list and whose code-mode shaping is the same.
async::Task<Result<TurnToolsPtr>> prepare_turn_tools(Agent& agent, std::string session_id);

}  // namespace tovan::agent
