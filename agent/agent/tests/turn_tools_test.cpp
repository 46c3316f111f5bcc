/*
 * Checks how an agent's tools are turned into what one model call receives, first on plain lists
 * and then through a whole agent. The first tests feed hand-written tools to the shaping,
 * duplicate check and prompt shim, and compare exact names and text. The later ones drive
 * coroutines to completion on the fixture's runtime: extensions are registered with a manager, an
 * agent is made over it, and its listing or prepared turn is inspected. Code-mode tests switch a
 * process-wide environment variable, so they set and clear it around single calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/turn_tools.hpp>
#include <tovan/reply_stream/tool_definitions.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

// Both results are unwrapped unchecked, so a literal must be valid JSON and also convert to a
// tool.
mcp::Tool tool(const std::string& json_text) {
  return json::from_value<mcp::Tool>(json::parse(json_text).value()).value();
}

// Keeps order and duplicates, so comparing with ElementsAre checks the sorting as well as the
// selection.
std::vector<std::string> names(const std::vector<mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) {
    out.push_back(t.name);
  }
  return out;
}

// Out of order on purpose: shaping sorts by name.
std::vector<mcp::Tool> sample_tools() {
  // Only dev__shell has a description and an output schema; app__chart has neither, which gives
  // the sidecar text below its two extremes.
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
  // The variable is read during the call. It is cleared before the assertions, because a failing
  // ASSERT returns at once and would leave it set for later tests.
  auto sidecar = shape_turn_tools(sample_tools(), true);
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  // Fatal on purpose: the indexes below rely on this order, with 0 being app__chart and 3 being
  // dev__shell.
  ASSERT_THAT(names(sidecar), ElementsAre("app__chart", "dev__Echo", "dev__echo", "dev__shell"));
  EXPECT_EQ(sidecar[3].description, "runs\nThe successful return schema of this tool is:\n{\"type\":\"object\"}");
  // The typed field and the raw JSON value both hold the description, and shaping has to update
  // the two together.
  EXPECT_EQ(sidecar[3].value["description"], *sidecar[3].description);
  // Without a description there is no leading newline, and a missing output schema reads
  // "unknown".
  EXPECT_EQ(sidecar[0].description, "The successful return schema of this tool is:\nunknown");
}

TEST(TurnTools, DuplicateNamesAreRefused) {
  // Passes although dev__echo and dev__Echo are both present: names are compared with case.
  EXPECT_TRUE(ensure_unique_tool_names(sample_tools()));
  auto tools = sample_tools();
  tools.push_back(tool(R"({"name":"dev__echo","inputSchema":{}})"));
  auto checked = ensure_unique_tool_names(tools);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "multiple tools registered 'dev__echo'");
}

TEST(TurnTools, ToolShimMovesTheToolsIntoThePrompt) {
  // The quotes and the newline in the first description exercise escaping; the second tool covers
  // a missing description and an empty schema.
  std::vector<provider::ToolDefinition> tools{
      {"a", "say \"hi\"\n", conversation::Json::parse(R"({"type":"object"})")},
      {"b", std::nullopt, conversation::Json::object()}};
  auto off = apply_tool_shim_prompt(tools, "Base.", false);
  EXPECT_EQ(off.tools, tools);
  EXPECT_TRUE(off.shim_tools.empty());
  EXPECT_EQ(off.prompt, "Base.");

  // With the shim on, the definitions move to shim_tools and the list for the provider is left
  // empty.
  auto on = apply_tool_shim_prompt(tools, "Base.", true);
  EXPECT_TRUE(on.tools.empty());
  EXPECT_EQ(on.shim_tools, tools);
  std::string entries =
      "Tool Name: a\nSchema: {\"type\":\"object\"}\nDescription: Some(\"say \\\"hi\\\"\\n\")\n\n"
      "Tool Name: b\nSchema: {}\nDescription: None\n\n";
  // 7 is the length of "Base." plus two newlines; the tool entries start right after it.
  ASSERT_EQ(on.prompt.substr(0, 7 + entries.size()), "Base.\n\n" + entries);
  std::string instruction = on.prompt.substr(7 + entries.size());
  // Length, opening and ending together pin the fixed instruction without repeating it here.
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

  // Five tools: echo and slow from dev, the same two from the added extension, and the
  // final-output tool, which comes last.
  auto all = runtime.block_on(agent->list_tools(id));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "recipe__final_output");
  EXPECT_EQ(all.back().value["annotations"]["title"], "Final Output");
  EXPECT_EQ(all.size(), 5u);

  // A named extension gives its own tools only, and never the final-output tool.
  EXPECT_THAT(names(runtime.block_on(agent->list_tools(id, "Other Tools"))),
              ElementsAre("othertools__echo", "othertools__slow"));
  // The exclusion is given in lower case with a space, yet matches the extension added as "Other
  // Tools". The manager is asked directly, so the agent's final-output tool does not appear.
  auto except = runtime.block_on(extensions->prefixed_tools_except("other tools", id));
  EXPECT_THAT(names(except), ElementsAre("dev__echo", "dev__slow"));
}

// Two tools that say whether they only read.
class AnnotatedToolSource : public ScriptedToolSource {
public:
  // Replaces only the listing; everything else is inherited from the scripted source.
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
  // The plain agent goes first because both agents' turns are checked against the same inspector;
  // after the smart one, the mark on notes__look would already be there.
  ASSERT_TRUE(runtime.block_on(prepare_turn_tools(*plain, id)));
  EXPECT_FALSE(inspector->is_read_only_annotated("notes__look"));

  auto smart = make_agent({.mode = provider::TovanMode::SmartApprove});
  ASSERT_TRUE(runtime.block_on(prepare_turn_tools(*smart, id)));
  EXPECT_TRUE(inspector->is_read_only_annotated("notes__look"));
  EXPECT_FALSE(inspector->is_read_only_annotated("notes__touch"));
}

// Builds agents whose managers and tool sources are separate objects, so a list shared between two
// of them can only come from equal content.
class SharedTurnTools : public AgentFixture {
protected:
  // An agent on a manager of its own with these extensions, each a scripted source.
  std::shared_ptr<Agent> agent_with(std::vector<std::string> extension_names) {
    auto manager = extension_manager::ExtensionManager::create({.elicitation = sessions->action_required()});
    for (auto& name : extension_names) {
      runtime.block_on(manager->add_extension(extension::StdioExtension{.name = name, .cmd = "c"},
                                              std::make_shared<ScriptedToolSource>()));
    }
    managers.push_back(manager);
    // make_agent takes no manager, so the new one stands in for the fixture's member during that
    // call; the second swap puts the original back.
    std::swap(extensions, manager);
    auto agent = make_agent();
    std::swap(extensions, manager);
    return agent;
  }

  // Null when preparation fails, after recording the error; callers that dereference the result
  // assert on it first.
  TurnToolsPtr turn(Agent& agent) {
    auto tools = runtime.block_on(prepare_turn_tools(agent, id));
    EXPECT_TRUE(tools) << tools.error().message();
    return tools ? *tools : nullptr;
  }

  // One session id serves all agents here, so lists differ by extensions, agent tools or
  // disclosure, not by session.
  std::string id = new_session();
  std::vector<std::shared_ptr<extension_manager::ExtensionManager>> managers;
};

TEST_F(SharedTurnTools, TurnsOfSessionsWithTheSameToolsHoldOneListAndOthersTheirOwn) {
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  auto a = agent_with({"dev"});
  auto b = agent_with({"dev"});
  auto first = turn(*a);
  ASSERT_TRUE(first);
  EXPECT_THAT(names(first->tools), ElementsAre("dev__echo", "dev__slow"));
  EXPECT_EQ(first->definitions, reply_stream::tool_definitions(first->tools));
  // A copy by value, so that the end of the test can tell whether the shared object was altered in
  // between.
  const TurnTools before = *first;
  // Compares pointers: the second agent receives the very same object, not just an equal one.
  EXPECT_EQ(turn(*b), first);
  EXPECT_EQ(turn(*a), first);

  // Another extension, a final-output tool, another code-mode disclosure: lists of their own.
  auto other = agent_with({"dev", "more"});
  auto recipe = agent_with({"dev"});
  ASSERT_TRUE(recipe->add_final_output_tool(tool_pipeline::RecipeResponse{
      conversation::Json::parse(R"({"type":"object"})")}));
  auto code = agent_with({"dev", "code_execution"});
  auto catalog = turn(*code);
  ::setenv("CODE_MODE_TOOL_DISCLOSURE", "sidecar", 1);
  // Same agent, different disclosure: the setting is looked at on each turn and not fixed when the
  // agent is made.
  auto sidecar = turn(*code);
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  auto more = turn(*other);
  auto own = turn(*recipe);
  ASSERT_TRUE(catalog && sidecar && more && own);
  EXPECT_THAT(names(more->tools), ElementsAre("dev__echo", "dev__slow", "more__echo", "more__slow"));
  EXPECT_THAT(names(own->tools), ElementsAre("dev__echo", "dev__slow", "recipe__final_output"));
  // Code mode, catalog: only the tools of the platform extension stay.
  EXPECT_THAT(names(catalog->tools), ElementsAre("code_execution__echo", "code_execution__slow"));
  // Two extensions with two tools each; index 0 is code_execution__echo after sorting.
  ASSERT_EQ(sidecar->tools.size(), 4u);
  EXPECT_TRUE(sidecar->tools[0].description->ends_with("The successful return schema of this tool is:\nunknown"));
  EXPECT_EQ(sidecar->definitions, reply_stream::tool_definitions(sidecar->tools));
  // With the variable cleared again, the agent gets the earlier catalog object back.
  EXPECT_EQ(turn(*code), catalog);
  EXPECT_EQ(turn(*recipe)->definitions, own->definitions);
  EXPECT_NE(turn(*recipe), own);  // built again: the final-output tool is the agent's own

  // None of them changed the shared list.
  EXPECT_EQ(turn(*b), first);
  EXPECT_EQ(names(first->tools), names(before.tools));
  EXPECT_EQ(first->definitions, before.definitions);
}

}  // namespace
}  // namespace tovan::agent::testing
