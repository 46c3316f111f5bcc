/*
 * Checks how MCP tools become callback descriptors and how a set of descriptors is reduced to one
 * fingerprint. Tools are built from JSON text and passed through callback_descriptors, and the
 * resulting namespace, name and identifier are compared with expected values. The fingerprint test
 * edits copies of one descriptor set and compares each copy's value with that of the unedited set.
 */
#include "tovan/code_execution/callback_descriptors.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <tovan/json/json.hpp>

namespace tovan::code_execution {
namespace {

// The extra text is spliced in as raw JSON members after inputSchema, so it must be "key":value
// text without a leading comma or outer braces.
mcp::Tool tool(std::string_view name, std::string_view extra = "") {
  std::string text = R"({"name":")" + std::string(name) + R"(","description":"d","inputSchema":{"type":"object"})";
  if (!extra.empty()) text += "," + std::string(extra);
  text += "}";
  return json::from_value<mcp::Tool>(json::parse(text).value()).value();
}

TEST(CallbackDescriptors, NamespaceFromTheNameOrTheOwnerAndHiddenToolsLeftOut) {
  struct Case {
    mcp::Tool tool;
    bool kept;
    std::optional<std::string> ns;
    std::string name;
  };
  // The first "__" splits a name, so a__b__c gives a and b__c. Without one, a textual
  // tovan_extension supplies the namespace, and the number 5 counts as none. A visibility value
  // keeps a tool only when it is an array holding "model"; the bare string "model" hides it.
  const std::vector<Case> cases = {
      {tool("developer__shell"), true, "developer", "shell"},
      {tool("a__b__c"), true, "a", "b__c"},
      {tool("search", R"("_meta":{"tovan_extension":"web"})"), true, "web", "search"},
      {tool("search"), true, std::nullopt, "search"},
      {tool("search", R"("_meta":{"tovan_extension":5})"), true, std::nullopt, "search"},
      {tool("x__app", R"("_meta":{"ui":{"resourceUri":"ui://x"}})"), false, {}, {}},
      {tool("x__apps_only", R"("_meta":{"ui":{"visibility":["app"]}})"), false, {}, {}},
      {tool("x__both", R"("_meta":{"ui":{"visibility":["model","app"]}})"), true, "x", "both"},
      {tool("x__text", R"("_meta":{"ui":{"visibility":"model"}})"), false, {}, {}},
      {tool("x__nobody", R"("_meta":{"ui":{"visibility":[]}})"), false, {}, {}},
  };
  for (const auto& c : cases) {
    auto out = callback_descriptors({c.tool});
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u) << c.tool.name;
    // A hidden tool gives an empty result, so out[0] must not be read.
    if (!c.kept) continue;
    EXPECT_EQ(out[0].ns, c.ns) << c.tool.name;
    EXPECT_EQ(out[0].name, c.name);
    EXPECT_EQ(out[0].description, "d");
    EXPECT_FALSE(out[0].output_schema.has_value());
  }
  EXPECT_EQ(callback_descriptors({tool("search", R"("_meta":{"tovan_extension":"web"})")})[0].identifier(),
            "web__search");
  EXPECT_EQ(callback_descriptors({tool("search")})[0].identifier(), "search");
  // The output schema is never handed on.
  auto with_output = callback_descriptors({tool("a__b", R"("outputSchema":{"type":"object"})")});
  EXPECT_FALSE(with_output[0].output_schema.has_value());
}

TEST(ToolSetFingerprint, IgnoresOrderButNotContent) {
  auto set = callback_descriptors({tool("a__one"), tool("b__two"), tool("c__three")});
  auto reversed = set;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(tool_set_fingerprint(set), tool_set_fingerprint(reversed));

  const std::uint64_t base = tool_set_fingerprint(set);
  auto described = set;
  described[1].description = "other";
  auto schema = set;
  schema[2].input_schema = Json{{"type", "object"}, {"properties", Json::object()}};
  auto renamed = set;
  renamed[0].name = "uno";
  auto fewer = set;
  fewer.pop_back();
  // Each copy differs from the set in one respect, so a fingerprint that skipped the description,
  // schema, name or size would fail here.
  for (const auto* changed : {&described, &schema, &renamed, &fewer}) {
    EXPECT_NE(tool_set_fingerprint(*changed), base);
  }
  // Moving a tool between namespaces is a change too.
  auto moved = set;
  moved[0].ns = "b";
  EXPECT_NE(tool_set_fingerprint(moved), base);
  EXPECT_NE(tool_set_fingerprint({}), base);
}

}  // namespace
}  // namespace tovan::code_execution
