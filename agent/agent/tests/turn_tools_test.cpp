#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/turn_tools.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

mcp::Tool tool(const std::string& json_text) {
  return json::from_value<mcp::Tool>(json::parse(json_text).value()).value();
}

std::vector<std::string> names(const std::vector<mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) {
    out.push_back(t.name);
  }
  return out;
}

// Out of order on purpose: shaping sorts by name.
std::vector<mcp::Tool> sample_tools() {
  return {
      tool(R"({"name":"dev__shell","description":"runs","inputSchema":{},"outputSchema":{"type":"object"},
               "_meta":{"tovan_extension":"Developer"}})"),
      tool(R"({"name":"app__panel","inputSchema":{},"_meta":{"ui":{"visibility":["app"]}}})"),
      tool(R"({"name":"dev__echo","inputSchema":{}})"),
      tool(R"({"name":"app__chart","inputSchema":{},"_meta":{"ui":{"resourceUri":"ui://chart"}}})"),
      tool(R"({"name":"dev__Echo","inputSchema":{}})"),
  };
}

TEST(TurnTools, ShapingHidesAppToolsSortsAndFollowsTheCodeModeDisclosure) {
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  // Byte order: capitals first; the app-only tool is gone.
  EXPECT_THAT(names(shape_turn_tools(sample_tools(), false)),
              ElementsAre("app__chart", "dev__Echo", "dev__echo", "dev__shell"));
  // Code mode, catalog: only the tools of platform extensions that keep their names
  // ("Developer" normalises to one) and tools with an app resource stay.
  EXPECT_THAT(names(shape_turn_tools(sample_tools(), true)), ElementsAre("app__chart", "dev__shell"));

  ::setenv("CODE_MODE_TOOL_DISCLOSURE", "sidecar", 1);
  auto sidecar = shape_turn_tools(sample_tools(), true);
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  ASSERT_THAT(names(sidecar), ElementsAre("app__chart", "dev__Echo", "dev__echo", "dev__shell"));
  EXPECT_EQ(sidecar[3].description, "runs\nThe successful return schema of this tool is:\n{\"type\":\"object\"}");
  EXPECT_EQ(sidecar[3].value["description"], *sidecar[3].description);
  EXPECT_EQ(sidecar[0].description, "The successful return schema of this tool is:\nunknown");
}

TEST(TurnTools, DuplicateNamesAreRefused) {
  EXPECT_TRUE(ensure_unique_tool_names(sample_tools()));
  auto tools = sample_tools();
  tools.push_back(tool(R"({"name":"dev__echo","inputSchema":{}})"));
  auto checked = ensure_unique_tool_names(tools);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "multiple tools registered 'dev__echo'");
}

TEST(TurnTools, ToolShimMovesTheToolsIntoThePrompt) {
  std::vector<provider::ToolDefinition> tools{
      {"a", "say \"hi\"\n", conversation::Json::parse(R"({"type":"object"})")},
      {"b", std::nullopt, conversation::Json::object()}};
  auto off = apply_tool_shim_prompt(tools, "Base.", false);
  EXPECT_EQ(off.tools, tools);
  EXPECT_TRUE(off.shim_tools.empty());
  EXPECT_EQ(off.prompt, "Base.");

  auto on = apply_tool_shim_prompt(tools, "Base.", true);
  EXPECT_TRUE(on.tools.empty());
  EXPECT_EQ(on.shim_tools, tools);
  std::string entries =
      "Tool Name: a\nSchema: {\"type\":\"object\"}\nDescription: Some(\"say \\\"hi\\\"\\n\")\n\n"
      "Tool Name: b\nSchema: {}\nDescription: None\n\n";
  ASSERT_EQ(on.prompt.substr(0, 7 + entries.size()), "Base.\n\n" + entries);
  std::string instruction = on.prompt.substr(7 + entries.size());
  EXPECT_EQ(instruction.size(), 448u);
  EXPECT_TRUE(instruction.starts_with("\n\nBreak down your task into smaller steps"));
  EXPECT_TRUE(instruction.ends_with("}. After you get the tool result back, consider the result and then proceed to do "
                                    "the next step and tool call if required."));
}

class AgentTools : public AgentFixture {};

TEST_F(AgentTools, ListingByExtensionAndTheFinalOutputTool) {
  auto other = std::make_shared<ScriptedToolSource>();
  runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "Other Tools", .cmd = "c"}, other));
  auto agent = make_agent();
  auto id = new_session();
  ASSERT_TRUE(agent->add_final_output_tool(tool_pipeline::RecipeResponse{
      conversation::Json::parse(R"({"type":"object"})")}));

  auto all = runtime.block_on(agent->list_tools(id));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "recipe__final_output");
  EXPECT_EQ(all.back().value["annotations"]["title"], "Final Output");
  EXPECT_EQ(all.size(), 5u);

  // A named extension gives its own tools only, and never the final-output tool.
  EXPECT_THAT(names(runtime.block_on(agent->list_tools(id, "Other Tools"))),
              ElementsAre("othertools__echo", "othertools__slow"));
  auto except = runtime.block_on(extensions->prefixed_tools_except("other tools", id));
  EXPECT_THAT(names(except), ElementsAre("dev__echo", "dev__slow"));
}

// Two tools that say whether they only read.
class AnnotatedToolSource : public ScriptedToolSource {
public:
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    for (const char* text : {R"({"name":"look","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}})",
                             R"({"name":"touch","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false}})"}) {
      r.tools.push_back(json::from_value<mcp::Tool>(json::parse(text).value()).value());
    }
    co_return r;
  }
};

TEST_F(AgentTools, SmartApproveTellsThePermissionInspectorWhichToolsOnlyRead) {
  runtime.block_on(
      extensions->add_extension(extension::StdioExtension{.name = "notes", .cmd = "c"}, std::make_shared<AnnotatedToolSource>()));
  auto id = new_session();
  auto plain = make_agent();
  ASSERT_TRUE(runtime.block_on(prepare_turn_tools(*plain, id)));
  EXPECT_FALSE(inspector->is_read_only_annotated("notes__look"));

  auto smart = make_agent({.mode = provider::TovanMode::SmartApprove});
  ASSERT_TRUE(runtime.block_on(prepare_turn_tools(*smart, id)));
  EXPECT_TRUE(inspector->is_read_only_annotated("notes__look"));
  EXPECT_FALSE(inspector->is_read_only_annotated("notes__touch"));
}

}  // namespace
}  // namespace tovan::agent::testing
