/*
 * Tests a tool that collects a recipe's final answer and checks it against a JSON schema given
 * when the tool is created. Creation refuses unusable schemas; each call then either replaces the
 * stored answer or returns an error telling the model what to correct. The tests compare whole
 * messages, because the model reads that wording.
 */
#include "tovan/tool_pipeline/final_output_tool.hpp"

#include <gtest/gtest.h>

namespace tovan::tool_pipeline {
namespace {

using conversation::Json;

// Arguments are optional so that a test can tell a call with none from a call with an empty
// object.
conversation::CallToolRequestParams call(std::string name, std::optional<Json> args) {
  conversation::CallToolRequestParams c;
  c.name = std::move(name);
  c.arguments = std::move(args);
  return c;
}

// Both properties are required and have different types, so one bad call can break two rules at
// once.
const Json kSchema = Json::parse(R"({"type": "object", "properties": {"name": {"type": "string"},
  "count": {"type": "integer"}}, "required": ["name", "count"]})");

TEST(FinalOutputTool, RefusesSchemasItCannotEnforce) {
  EXPECT_EQ(FinalOutputTool::create({std::nullopt}).error(), "json_schema is required");
  EXPECT_EQ(FinalOutputTool::create({Json("x")}).error(), "json_schema must be an object");
  EXPECT_EQ(FinalOutputTool::create({Json::array()}).error(), "json_schema must be an object");
  EXPECT_EQ(FinalOutputTool::create({Json::object()}).error(), "empty json_schema is not allowed");
  // An object that is not empty, yet still refused: the type keyword must name a real JSON type,
  // so the schema itself is validated at creation.
  EXPECT_FALSE(FinalOutputTool::create({Json{{"type", "nonsense"}}}));
}

TEST(FinalOutputTool, AValidAnswerIsKeptAsCompactJsonAndReplacedByTheNext) {
  auto tool = FinalOutputTool::create({kSchema}).value();
  auto first = tool.execute_tool_call(call("recipe__final_output", Json{{"name", "a b"}, {"count", 1}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<conversation::TextContent>(first->content.at(0)).text, "Final output successfully collected.");
  // The stored text has no added spaces and keeps the key order of the call. The second call sends
  // count first, and its stored text starts with count as well.
  EXPECT_EQ(tool.final_output(), R"({"name":"a b","count":1})");
  ASSERT_TRUE(tool.execute_tool_call(call("recipe__final_output", Json{{"count", 2}, {"name", "c"}})));
  EXPECT_EQ(tool.final_output(), R"({"count":2,"name":"c"})");
  // A rejected call leaves the accepted answer in place.
  EXPECT_FALSE(tool.execute_tool_call(call("recipe__final_output", Json{{"count", "x"}})));
  EXPECT_EQ(tool.take_final_output(), R"({"count":2,"name":"c"})");
  // Taking the answer also clears it, whereas final_output only reads it.
  EXPECT_EQ(tool.final_output(), std::nullopt);
}

TEST(FinalOutputTool, RejectionsListEveryViolationAndTheExpectedFormat) {
  auto tool = FinalOutputTool::create({kSchema}).value();
  auto none = tool.execute_tool_call(call("recipe__final_output", std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, -32602);
  // Absent arguments go through validation like any others. The empty path between the dash and
  // the colon stands for the root of the value.
  EXPECT_TRUE(none.error().message.starts_with("Validation failed:\n- : ")) << none.error().message;

  // Breaks two rules: count is missing, reported at the root, and name is a number, reported at
  // /name. Both must appear in one message, so the model can fix everything in a single retry.
  auto two = tool.execute_tool_call(call("recipe__final_output", Json{{"name", 5}}));
  ASSERT_FALSE(two);
  const std::string& text = two.error().message;
  EXPECT_EQ(text,
            "Validation failed:\n- : \"count\" is a required property\n- /name: 5 is not of type \"string\"\n\n"
            "Expected format:\n" + kSchema.dump(2) +
            "\n\nPlease correct your output to match the expected JSON schema and try again.");
  // The model sees the schema in the same indented form in the description, the prompt and the
  // error text.
  EXPECT_NE(tool.tool().description->find(kSchema.dump(2)), std::string::npos);
  EXPECT_NE(tool.system_prompt().find(kSchema.dump(2)), std::string::npos);
}

TEST(FinalOutputTool, OtherNamesAreUnknownTools) {
  auto tool = FinalOutputTool::create({kSchema}).value();
  // The name must match in full, including the recipe__ prefix. Here the JSON-RPC code is invalid
  // request, where a schema violation gives invalid params.
  auto r = tool.execute_tool_call(call("final_output", Json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -32600);
  EXPECT_EQ(r.error().message, "Unknown tool: final_output");
  EXPECT_EQ(final_output_parse_error(r.error()), "final output tool call could not be parsed: -32600: Unknown tool: final_output");
}

TEST(FinalOutputTool, TheDefinitionAndPromptTexts) {
  auto tool = FinalOutputTool::create({kSchema}).value();
  auto def = tool.tool();
  EXPECT_EQ(def.name, "recipe__final_output");
  EXPECT_EQ(def.input_schema, kSchema);
  const std::string schema = kSchema.dump(2);
  // Pins the length of the fixed wording around the schema: 543 + 92 = 635 characters here and 309
  // + 7 = 316 in the prompt. Any edit to those texts that changes their length has to update these
  // sums.
  EXPECT_EQ(def.description->size(), 543 + schema.size() + 92);
  EXPECT_EQ(tool.system_prompt().size(), 309 + schema.size() + 7);
}

}  // namespace
}  // namespace tovan::tool_pipeline
