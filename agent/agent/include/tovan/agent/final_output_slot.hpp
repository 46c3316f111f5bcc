#pragma once
// The agent's place for the final-output tool of a recipe run with a structured answer.
// Installing, listing, calls and the reply loop's take of the answer all go through the
// one lock, so a call and a take never overlap.

#include <mutex>
#include <optional>
#include <string>

#include <tovan/mcp/records.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>

namespace tovan::agent {

inline constexpr std::string_view kFinalOutputNotDefined = "Final output tool not defined";

class FinalOutputSlot {
public:
  // Replaces an earlier tool, and the answer it kept.
  void install(tool_pipeline::FinalOutputTool tool);
  [[nodiscard]] bool installed() const;
  // The tool as the model is offered it, when one is installed.
  [[nodiscard]] std::optional<mcp::Tool> definition() const;
  // Runs a call of the tool; "Final output tool not defined" (-32603) when none is installed.
  conversation::ToolResult<conversation::CallToolResult> call(const conversation::CallToolRequestParams& call);

  // None when no tool is installed; otherwise the answer it kept (possibly none), which
  // the tool then no longer holds.
  std::optional<std::optional<std::string>> take_output();
  // Takes the kept answer only when there is one.
  std::optional<std::string> take_if_present();

private:
  mutable std::mutex mutex_;
  std::optional<tool_pipeline::FinalOutputTool> tool_;
};

}  // namespace tovan::agent
