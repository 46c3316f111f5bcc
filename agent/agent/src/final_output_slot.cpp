/*
 * Holds at most one final-output tool behind a mutex and exposes its definition, its execution and
 * its kept answer. An empty slot is a normal state that each method handles.
 */
#include "tovan/agent/final_output_slot.hpp"

namespace tovan::agent {

// Replaces an earlier tool together with any answer it still held.
void FinalOutputSlot::install(tool_pipeline::FinalOutputTool tool) {
  std::lock_guard lock(mutex_);
  tool_ = std::move(tool);
}

bool FinalOutputSlot::installed() const {
  std::lock_guard lock(mutex_);
  return tool_.has_value();
}

std::optional<mcp::Tool> FinalOutputSlot::definition() const {
  std::lock_guard lock(mutex_);
  if (!tool_) {
    return std::nullopt;
  }
  provider::ToolDefinition def = tool_->tool();
  mcp::Tool out;
  out.name = def.name;
  out.description = def.description;
  out.input_schema = def.input_schema;
  // The JSON value repeats the fields set above and adds the annotations, so a change to one form
  // must be made in both.
  Json value = Json::object();
  value["name"] = def.name;
  if (def.description) {
    value["description"] = *def.description;
  }
  value["inputSchema"] = def.input_schema;
  value["annotations"] = Json{{"title", "Final Output"},
                                    {"readOnlyHint", false},
                                    {"destructiveHint", false},
                                    {"idempotentHint", true},
                                    {"openWorldHint", false}};
  out.value = std::move(value);
  return out;
}

conversation::ToolResult<conversation::CallToolResult> FinalOutputSlot::call(
    const conversation::CallToolRequestParams& call) {
  // Held while the tool runs, so an answer cannot be taken halfway through a call.
  std::lock_guard lock(mutex_);
  if (!tool_) {
    return std::unexpected(
        conversation::ErrorData{conversation::kInternalError, std::string(kFinalOutputNotDefined), std::nullopt});
  }
  return tool_->execute_tool_call(call);
}

// The outer optional is empty when no tool is installed, the inner one when the tool holds no
// answer.
std::optional<std::optional<std::string>> FinalOutputSlot::take_output() {
  std::lock_guard lock(mutex_);
  if (!tool_) {
    return std::nullopt;
  }
  return tool_->take_final_output();
}

// Merges both empty cases for callers that need just the answer.
std::optional<std::string> FinalOutputSlot::take_if_present() {
  std::lock_guard lock(mutex_);
  if (!tool_ || !tool_->final_output()) {
    return std::nullopt;
  }
  return tool_->take_final_output();
}

}  // namespace tovan::agent
