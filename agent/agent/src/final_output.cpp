// Installing a recipe's final-output tool on the agent.

#include "tovan/agent/agent.hpp"

namespace tovan::agent {

// Without a response nothing changes, and a tool that cannot be created leaves any installed one
// in place.
Result<void> Agent::add_final_output_tool(std::optional<tool_pipeline::RecipeResponse> response) {
  if (!response) {
    return {};
  }
  auto tool = tool_pipeline::FinalOutputTool::create(std::move(*response));
  if (!tool) {
    return std::unexpected(Error(tool.error()));
  }
  // The prompt is read before the tool is moved into the slot.
  std::string prompt = tool->system_prompt();
  final_output_->install(std::move(*tool));
  extend_system_prompt("final_output", std::move(prompt));
  return {};
}

}  // namespace tovan::agent
