/*
 * Pins down the tool lists, schemas and instruction texts that the three disclosure modes present
 * to a model. Long texts are checked by their exact length and short ones by their content, so an
 * edit to a description has to be matched by a new number here. Schemas and annotations are
 * compared as dumped text, which fixes the order of their keys as well as their values. The
 * helpers names() and find() pick out of a tool list what a test compares.
 */
#include "tovan/code_execution/tool_list.hpp"

#include <gtest/gtest.h>

namespace tovan::code_execution {
namespace {

std::vector<std::string> names(const std::vector<mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

// The reference points into `tools`, so a list used over several statements needs a variable of
// its own. A temporary list lasts only to the end of the full expression that uses the result. An
// unknown name throws, which fails the test instead of leaving a reference to nothing.
const mcp::Tool& find(const std::vector<mcp::Tool>& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(CodeModeTools, EachModeListsItsToolsInOrderWithTheirTexts) {
  // The expected lengths are written as fixed text plus the places where the engine's name
  // appears. With the seven letters of "QuickJS", catalog expects 1167 + 14 = 1181 characters,
  // filesystem 857 and sidecar 2162.
  const std::size_t engine = kEngineName.size();
  struct Case {
    ToolDisclosure mode;
    std::vector<std::string> tools;
    std::size_t typescript_length;
  };
  const Case cases[] = {
      {ToolDisclosure::catalog, {"list_functions", "get_function_details", "execute_typescript"}, 1167 + 2 * engine},
      {ToolDisclosure::filesystem, {"execute_bash", "execute_typescript"}, 850 + engine},
      {ToolDisclosure::sidecar, {"execute_typescript"}, 2148 + 2 * engine},
  };
  Json typescript_schema;
  for (const auto& c : cases) {
    auto tools = code_mode_tools(c.mode);
    EXPECT_EQ(names(tools), c.tools);
    const auto& ts = find(tools, "execute_typescript");
    EXPECT_EQ(ts.description->size(), c.typescript_length) << static_cast<int>(c.mode);
    // The description is held twice, as a field of the tool and inside its JSON value, and the two
    // must agree.
    EXPECT_EQ(ts.value["description"], *ts.description);
    // The keys are not in alphabetical order, so this comparison holds only while Json keeps the
    // order of insertion.
    EXPECT_EQ(ts.value["annotations"].dump(),
              R"J({"title":"Execute TypeScript","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})J");
    // The same input schema in every mode.
    if (typescript_schema.is_null()) typescript_schema = ts.value["inputSchema"];
    EXPECT_EQ(ts.value["inputSchema"], typescript_schema);
    // These keys must be absent altogether; a key present with a null value would fail too.
    for (const auto& t : tools) {
      EXPECT_FALSE(t.value.contains("outputSchema")) << t.name;
      EXPECT_FALSE(t.value.contains("_meta")) << t.name;
    }
  }
  auto catalog = code_mode_tools(ToolDisclosure::catalog);
  EXPECT_EQ(find(catalog, "list_functions").description->size(), 130u);
  EXPECT_EQ(find(catalog, "get_function_details").description->size(), 362u);
  EXPECT_EQ(find(code_mode_tools(ToolDisclosure::filesystem), "execute_bash").description->size(), 1059u);
  EXPECT_EQ(find(catalog, "list_functions").value["annotations"].dump(),
            R"J({"title":"List functions","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})J");
}

TEST(CodeModeTools, SchemasKeepTheirKeyOrder) {
  auto catalog = code_mode_tools(ToolDisclosure::catalog);
  // `ts` refers into `catalog`, which therefore has to stay alive and unchanged until the end of
  // the test.
  const auto& ts = find(catalog, "execute_typescript").value["inputSchema"];
  EXPECT_EQ(ts["properties"]["code"]["description"].get<std::string>().size(), 278u);
  EXPECT_EQ(ts["properties"]["tool_graph"]["description"].get<std::string>().size(), 148u);
  // The shape is compared on a copy, with the two long descriptions replaced by one letter after
  // their lengths were checked above. Assigning to an existing key leaves it in its place, so the
  // order under test is not disturbed.
  Json shape = ts;
  shape["properties"]["code"]["description"] = "C";
  shape["properties"]["tool_graph"]["description"] = "G";
  EXPECT_EQ(
      shape.dump(),
      R"J({"type":"object","properties":{"code":{"type":"string","description":"C","default":""},)J"
      R"J("tool_graph":{"type":"array","items":{"$ref":"#/$defs/ToolGraphNode"},"description":"G","default":[]}},)J"
      R"J("title":"ExecuteWithToolGraph","$schema":"https://json-schema.org/draft/2020-12/schema",)J"
      R"J("$defs":{"ToolGraphNode":{"type":"object","properties":{"tool":{"type":"string","description":)J"
      R"J("Tool name in format \"server/tool\" (e.g., \"developer/shell\")"},"description":{"type":"string",)J"
      R"J("description":"Brief description of what this call does (e.g., \"list files in /src\")"},)J"
      R"J("depends_on":{"type":"array","items":{"type":"integer","format":"uint","minimum":0},)J"
      R"J("description":"Indices of nodes this depends on (empty if no dependencies)","default":[]}},)J"
      R"J("required":["tool","description"]}}})J");
  EXPECT_EQ(find(catalog, "list_functions").value["inputSchema"].dump(),
            R"J({"type":"object","properties":{},"required":[]})J");
  // Taken by value for the same reason: the placeholder must not be written into the catalog's own
  // schema.
  Json details = find(catalog, "get_function_details").value["inputSchema"];
  details["$defs"]["FunctionId"]["description"] = "F";
  EXPECT_EQ(details.dump(),
            R"J({"type":"object","properties":{"functions":{"type":"array","items":{"$ref":"#/$defs/FunctionId"},)J"
            R"J("description":"List of functions to get details of."}},"required":["functions"],)J"
            R"J("title":"GetFunctionDetailsInput","$schema":"https://json-schema.org/draft/2020-12/schema",)J"
            R"J("$defs":{"FunctionId":{"type":"string","description":"F"}}})J");
  EXPECT_EQ(find(code_mode_tools(ToolDisclosure::filesystem), "execute_bash").value["inputSchema"].dump(),
            R"J({"type":"object","properties":{"command":{"type":"string","description":"Bash command to execute",)J"
            R"J("default":""}},"title":"ExecuteBashInput","$schema":"https://json-schema.org/draft/2020-12/schema"})J");
}

TEST(CodeModeInstructions, GeneralRulesThenTheModesWorkflow) {
  EXPECT_EQ(code_mode_instructions(ToolDisclosure::filesystem).size(), 838u);
  for (auto mode : {ToolDisclosure::catalog, ToolDisclosure::filesystem, ToolDisclosure::sidecar}) {
    const std::string text = code_mode_instructions(mode);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest of the text.
    EXPECT_EQ(text.rfind("General:\n    - BATCH MULTIPLE TOOL CALLS INTO ONE `execute_typescript` CALL.\n", 0), 0u);
    // The search text spans the seam between the two parts: the general rules end with one newline
    // and the numbered workflow follows without a blank line.
    EXPECT_NE(text.find("Use await for each call.\nWORKFLOW:\n    1. "), std::string::npos);
    EXPECT_NE(text.back(), '\n');
  }
  // The first step tells the workflows apart: sidecar starts from tools already in view, catalog
  // from a call that lists them.
  EXPECT_NE(code_mode_instructions(ToolDisclosure::sidecar).find("1. Review all the available tools."),
            std::string::npos);
  EXPECT_NE(code_mode_instructions(ToolDisclosure::catalog).find("1. Use the `list_functions`"), std::string::npos);
}

}  // namespace
}  // namespace tovan::code_execution
