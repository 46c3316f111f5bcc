#pragma once
// The tool "recipe__final_output" of a recipe run with a structured answer: the model
// hands in its final answer as the call's arguments; the tool checks it against the
// recipe's JSON Schema, keeps an accepted answer as compact JSON and tells the model
// every violation otherwise, so it can correct itself and call again.

#include <optional>
#include <string>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::tool_pipeline {

inline constexpr std::string_view kFinalOutputToolName = "recipe__final_output";
inline constexpr std::string_view kFinalOutputAccepted = "Final output successfully collected.";
inline constexpr std::string_view kFinalOutputNotCalled =
    "You MUST call the `final_output` tool NOW with the final output for the user.";

// The recipe's response section.
struct RecipeResponse {
  std::optional<conversation::Json> json_schema;
};

class FinalOutputTool {
public:
  // "json_schema is required", "json_schema must be an object", "empty json_schema is
  // not allowed", or the validator's compile error.
  static std::expected<FinalOutputTool, std::string> create(RecipeResponse response);

  // The definition offered to the model.
  [[nodiscard]] provider::ToolDefinition tool() const;
  // The section added to the system prompt.
  [[nodiscard]] std::string system_prompt() const;

  // -32600 "Unknown tool: {name}" for another name; -32602 with the violations or a
  // compile error; otherwise keeps the answer and confirms it.
  conversation::ToolResult<conversation::CallToolResult> execute_tool_call(
      const conversation::CallToolRequestParams& call);

  [[nodiscard]] const std::optional<std::string>& final_output() const { return final_output_; }
  // Takes the kept answer out, leaving none.
  std::optional<std::string> take_final_output() { return std::exchange(final_output_, std::nullopt); }

private:
  explicit FinalOutputTool(RecipeResponse response) : response_(std::move(response)) {}
  std::expected<conversation::Json, std::string> validate_output(const conversation::Json& candidate) const;

  RecipeResponse response_;
  std::optional<std::string> final_output_;
};

// "final output tool call could not be parsed: " and the error's text form.
[[nodiscard]] std::string final_output_parse_error(const conversation::ErrorData& error);

}  // namespace tovan::tool_pipeline
