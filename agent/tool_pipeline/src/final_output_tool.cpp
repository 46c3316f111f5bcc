/*
 * Makes the model hand in its final answer through a tool call that is checked against a recipe's
 * JSON schema. The schema section is read from a stored recipe, create() refuses unusable schemas,
 * and the tool definition and system prompt then show the schema to the model. A call is validated
 * and, if accepted, kept as compact JSON in final_output_; a refused call returns the errors and
 * the schema so the model can try again.
 */
#include "tovan/base/try.hpp"
#include "tovan/tool_pipeline/final_output_tool.hpp"
#include "tovan/tool_pipeline/stored_recipe_response.hpp"

#include "tovan/json_schema/validator.hpp"

namespace tovan::tool_pipeline {
namespace {

// The optional must hold a value, which create() ensures for the tool's own schema. dump() throws
// on strings that are not valid UTF-8, and the fixed text then stands in so that building a prompt
// or an error message does not fail.
std::string pretty_schema(const std::optional<conversation::Json>& schema) {
  try {
    return schema->dump(2);
  } catch (const conversation::Json::exception&) {
    return "Invalid schema";
  }
}

}  // namespace

// Each check relies on the one before it: the value must exist before its type is read, and must
// be an object before emptiness means "no keys". The other methods dereference the schema without
// testing it again.
std::expected<FinalOutputTool, std::string> FinalOutputTool::create(RecipeResponse response) {
  if (!response.json_schema) {
    return std::unexpected(std::string("json_schema is required"));
  }
  if (!response.json_schema->is_object()) {
    return std::unexpected(std::string("json_schema must be an object"));
  }
  if (response.json_schema->empty()) {
    return std::unexpected(std::string("empty json_schema is not allowed"));
  }
  // Only the success of the compilation matters here; the compiled validator is dropped and
  // validate_output builds a new one for each call.
  TOVAN_TRY_VOID(json_schema::Validator::compile(*response.json_schema));
  return FinalOutputTool(std::move(response));
}

provider::ToolDefinition FinalOutputTool::tool() const {
  std::string description =
      "The final_output tool collects the final output for the user and provides validation for structured JSON "
      "final output against a predefined schema.\n\nThis final_output tool MUST be called with the final output for "
      "the user.\n\nPurpose:\n- Collects the final output for the user\n- Ensures that final outputs conform to the "
      "expected JSON structure\n- Provides clear validation feedback when outputs don't match the schema\n\nUsage:\n- "
      "Call the `final_output` tool with your JSON final output passed as the argument.\n\nThe expected JSON schema "
      "format is:\n\n";
  description += pretty_schema(response_.json_schema);
  description += "\n\nWhen validation fails, you'll receive:\n- Specific validation errors\n- The expected format\n";
  return provider::ToolDefinition{std::string(kFinalOutputToolName), std::move(description), *response_.json_schema};
}

std::string FinalOutputTool::system_prompt() const {
  return "# Final Output Instructions\n\nYou MUST use the `final_output` tool to collect the final output for the "
         "user rather than providing the output directly in your response.\nThe final output MUST be a valid JSON "
         "object that is provided to the `final_output` tool when called and it must match the following "
         "schema:\n\n" +
         pretty_schema(response_.json_schema) + "\n\n----\n";
}

std::expected<conversation::Json, std::string> FinalOutputTool::validate_output(
    const conversation::Json& candidate) const {
  auto validator = json_schema::Validator::compile(*response_.json_schema);
  if (!validator) {
    return std::unexpected("Internal error: Failed to compile schema: " + validator.error());
  }
  auto errors = validator->validate(candidate);
  if (errors.empty()) {
    return candidate;
  }
  std::string lines;
  // Errors are joined by newlines with none after the last, so two errors at /a and /b give "- /a:
  // ..." and "- /b: ..." on separate lines.
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) lines += "\n";
    lines += "- " + errors[i].instance_path + ": " + errors[i].message;
  }
  return std::unexpected("Validation failed:\n" + lines + "\n\nExpected format:\n" +
                         pretty_schema(response_.json_schema) +
                         "\n\nPlease correct your output to match the expected JSON schema and try again.");
}

conversation::ToolResult<conversation::CallToolResult> FinalOutputTool::execute_tool_call(
    const conversation::CallToolRequestParams& call) {
  if (call.name != kFinalOutputToolName) {
    return std::unexpected(conversation::ErrorData{conversation::kInvalidRequest, "Unknown tool: " + call.name, std::nullopt});
  }
  // A call without arguments is validated as JSON null, so the schema decides whether it passes
  // and the model gets the usual validation message.
  const conversation::Json candidate = call.arguments.value_or(conversation::Json());
  auto accepted = validate_output(candidate);
  if (!accepted) {
    return std::unexpected(conversation::ErrorData{conversation::kInvalidParams, accepted.error(), std::nullopt});
  }
  // Written only after validation succeeds: a refused call leaves an earlier accepted output in
  // place, and a later accepted call replaces it.
  final_output_ = conversation::compact_json(*accepted);
  conversation::CallToolResult result;
  result.content.push_back(
      conversation::TextContent{.text = std::string(kFinalOutputAccepted), .meta = std::nullopt, .annotations = std::nullopt});
  result.is_error = false;
  return result;
}

std::string final_output_parse_error(const conversation::ErrorData& error) {
  return "final output tool call could not be parsed: " + conversation::error_data_text(error);
}

}  // namespace tovan::tool_pipeline

namespace tovan::tool_pipeline {

// Separates "no response section" from "a section without a schema". A missing or null response
// gives nullopt, while {"response": {}} gives a RecipeResponse with no schema, which
// FinalOutputTool::create then refuses with "json_schema is required".
std::optional<RecipeResponse> stored_recipe_response(const conversation::Json& recipe) {
  if (!recipe.is_object()) return std::nullopt;
  auto response = recipe.find("response");
  if (response == recipe.end() || response->is_null()) return std::nullopt;
  RecipeResponse section;
  if (response->is_object()) {
    if (auto schema = response->find("json_schema"); schema != response->end() && !schema->is_null()) {
      section.json_schema = *schema;
    }
  }
  return section;
}

}  // namespace tovan::tool_pipeline
