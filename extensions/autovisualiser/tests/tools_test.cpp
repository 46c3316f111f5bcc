// The tools as a client calls them: summaries, written-back data, checks and their
// messages.
#include <gtest/gtest.h>

#include "tovan/autovisualiser/server.hpp"

namespace tovan::autovisualiser {
namespace {

// GoogleTest constructs a new fixture object for each TEST_F, so every test gets its own server_
// and nothing a call leaves behind reaches the next test.
class ToolsTest : public ::testing::Test {
protected:
  // Wraps the name and the arguments into one params object and hands back the result or the error
  // object untouched, so a test can look at either side.
  std::expected<Json, mcp::ErrorObject> call(std::string_view name, std::string_view arguments) {
    Json params = Json::object();
    params["name"] = std::string(name);
    // `arguments` has to be valid JSON, because the parse result is dereferenced unchecked. The
    // rows therefore probe the tools' own checks, not the JSON parser.
    params["arguments"] = *json::parse(arguments);
    return server_.call_tool(params);
  }
  // Folds both outcomes into one string: a failed call becomes "error: " plus its message, so a
  // row that breaks shows the reason in the comparison.
  std::string summary(std::string_view name, std::string_view arguments) {
    auto r = call(name, arguments);
    if (!r) return "error: " + r.error().message;
    return r->at("content").at(0).at("text").get<std::string>();
  }
  AutoVisualiserServer server_ = *AutoVisualiserServer::create();
};

// The rows pin edge cases as well as wording. A missing title becomes "Untitled" but an empty one
// stays "", and three labels beside one scatter point are accepted. Two sankey nodes both named
// "A" still count separately, giving 3. The treemap also takes its fields as an array by position,
// and the map's limits of 90 and 180 degrees are themselves valid. For mermaid, empty code yields
// "diagram", whereas code whose first line is blank yields an empty name.
TEST_F(ToolsTest, SummaryLinesOfEachTool) {
  struct Case {
    std::string_view tool, arguments, summary;
  } cases[] = {
      {"show_chart", R"({"data":{"type":"line","title":"Monthly Sales","labels":["Jan","Feb","Mar"],"datasets":[{"label":"Product A","data":[65,59,80]}]}})",
       R"(line chart: "Monthly Sales" with 1 dataset(s))"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":[1]}]}})", R"(bar chart: "Untitled" with 1 dataset(s))"},
      {"show_chart", R"({"data":{"type":{"scatter":null},"title":"","datasets":[{"label":"a","data":[[1,2]]}],"labels":["x","y","z"]}})",
       R"(scatter chart: "" with 1 dataset(s))"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"},{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":1e-7},{"source":"B","target":"A","value":3}]}})",
       "sankey diagram: 3 node(s), 2 link(s)"},
      {"render_radar", R"({"data":{"labels":["a","b","c","d","e"],"datasets":[{"label":"P1","data":[85,70,90,75,80]},{"label":"P2","data":[1,2,3,4,5]}]}})",
       "radar chart: 5 dimension(s), 2 dataset(s)"},
      {"render_donut", R"({"data":[{"values":[{"label":"M","value":25000}],"title":"Budget"}]})", R"(donut/pie chart: "Budget")"},
      {"render_donut", R"({"data":[{"values":[1]}]})", R"(donut/pie chart: "Untitled")"},
      {"render_donut", R"({"data":[{"values":[60,40],"labels":["Y","N"]},{"values":[1],"type":"pie"}]})", "donut/pie chart: 2 chart(s)"},
      {"render_treemap", R"({"data":{"name":"Root","children":[{"name":"G","children":[{"name":"I1","value":100}]},{"name":"I3","value":150}]}})",
       R"(treemap: "Root" with 2 top-level children)"},
      {"render_treemap", R"({"data":["Solo", 5, null, null]})", R"(treemap: "Solo" with 0 top-level children)"},
      {"render_chord", R"({"data":{"labels":["a","b"],"matrix":[[0,1],[2,0]]}})", "chord diagram: 2 entities"},
      {"render_map", R"({"data":{"title":"Store Locations","markers":[{"lat":90,"lng":-180},{"lat":-90,"lng":180}]}})",
       R"(map: "Store Locations" with 2 marker(s))"},
      {"render_map", R"({"data":{"markers":[{"lat":1,"lng":2}]}})", R"(map: "Interactive Map" with 1 marker(s))"},
      {"render_mermaid", R"({"mermaid_code":"graph TD;\n    A-->B;\n"})", "mermaid diagram: graph TD;"},
      {"render_mermaid", R"({"mermaid_code":"   sequenceDiagram   \nA->>B: hi"})", "mermaid diagram: sequenceDiagram"},
      {"render_mermaid", R"({"mermaid_code":"graph LR\r\nA-->B"})", "mermaid diagram: graph LR"},
      {"render_mermaid", R"({"mermaid_code":""})", "mermaid diagram: diagram"},
      {"render_mermaid", R"({"mermaid_code":"\ngraph"})", "mermaid diagram: "},
      {"render_mermaid", R"({"mermaid_code":"\u3000graph\u00a0"})", "mermaid diagram: graph"},
  };
  // EXPECT lets the remaining rows run after a mismatch; the arguments are printed because many
  // rows share a tool name.
  for (const auto& c : cases) EXPECT_EQ(summary(c.tool, c.arguments), c.summary) << c.arguments;
}

// Where input breaks several rules, the message shows which check comes first: a radar with no
// labels and no datasets reports the labels, and latitude 95 with longitude 500 reports the
// latitude. Rows and markers are numbered from 0, so "matrix row 1" is the second row. Node and
// tool names match exactly, case and trailing space included. An empty labels array is not a
// missing one: three values against [] fail, while the bar chart without labels in the summary
// test passes.
TEST_F(ToolsTest, CheckFailuresAreInvalidParamsWithoutData) {
  struct Case {
    std::string_view tool, arguments, message;
  } cases[] = {
      {"show_chart", R"({"data":{"type":"line","labels":["a"],"datasets":[]}})", "datasets array must not be empty"},
      {"show_chart", R"({"data":{"type":"line","labels":["Jan","Feb"],"datasets":[{"label":"Product A","data":[1,2,3]}]}})",
       "dataset 'Product A' has 3 values but there are 2 labels"},
      {"show_chart", R"({"data":{"type":"line","labels":[],"datasets":[{"label":"Product A","data":[1,2,3]}]}})",
       "dataset 'Product A' has 3 values but there are 0 labels"},
      {"render_sankey", R"({"data":{"nodes":[],"links":[]}})", "nodes array must not be empty"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"}],"links":[]}})", "links array must not be empty"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"}],"links":[{"source":"X","target":"A","value":1}]}})",
       "link source 'X' not found in nodes"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"}],"links":[{"source":"A","target":"a","value":1}]}})",
       "link target 'a' not found in nodes"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":0}]}})",
       "link value must be positive, got 0 for 'A' \u2192 'B'"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":-0.0}]}})",
       "link value must be positive, got -0 for 'A' \u2192 'B'"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":-2.5}]}})",
       "link value must be positive, got -2.5 for 'A' \u2192 'B'"},
      {"render_radar", R"({"data":{"labels":[],"datasets":[]}})", "labels array must not be empty"},
      {"render_radar", R"({"data":{"labels":["a"],"datasets":[]}})", "datasets array must not be empty"},
      {"render_radar", R"({"data":{"labels":["a"],"datasets":[{"label":"x","data":[1]},{"label":"y","data":[]}]}})",
       "dataset 'y' has 0 values but there are 1 labels"},
      {"render_donut", R"({"data":[]})", "charts array must not be empty"},
      {"render_donut", R"({"data":[{"values":[1]},{"values":[]}]})", "values array must not be empty"},
      {"render_donut", R"({"data":[{"values":[1,2],"labels":["a"]}]})",
       "labels array length (1) must match values array length (2)"},
      {"render_treemap", R"({"data":{"name":"Root","children":[{"name":"ok","value":1},{"name":"Empty","children":[]}]}})",
       "node 'Empty' must have either a value or non-empty children"},
      {"render_treemap", R"({"data":{"name":"Root"}})", "node 'Root' must have either a value or non-empty children"},
      {"render_chord", R"({"data":{"labels":[],"matrix":[]}})", "labels array must not be empty"},
      {"render_chord", R"({"data":{"labels":["a","b","c"],"matrix":[[0,0,0],[0,0,0]]}})", "matrix has 2 rows but there are 3 labels"},
      {"render_chord", R"({"data":{"labels":["a","b","c"],"matrix":[[0,0,0],[0,0],[0,0,0]]}})",
       "matrix row 1 has 2 columns but expected 3"},
      {"render_map", R"({"data":{"markers":[]}})", "markers array must not be empty"},
      {"render_map", R"({"data":{"markers":[{"lat":95,"lng":500}]}})", "marker 0 has invalid latitude 95 (must be -90 to 90)"},
      {"render_map", R"({"data":{"markers":[{"lat":0,"lng":0},{"lat":1,"lng":-200.5}]}})",
       "marker 1 has invalid longitude -200.5 (must be -180 to 180)"},
      {"Show_chart", R"({})", "tool not found"},
      {"render_map ", R"({})", "tool not found"},
  };
  for (const auto& c : cases) {
    auto r = call(c.tool, c.arguments);
    // ASSERT, not EXPECT: reading error() from a result that holds a value is undefined behaviour,
    // so the test must stop here.
    ASSERT_FALSE(r.has_value()) << c.arguments;
    // -32602 is JSON-RPC's "invalid params"; an unknown tool name is expected to give the same
    // code.
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().data.has_value());
  }
}

// The comparisons are on the written JSON text, so key order and number format are part of what is
// checked: 65 must come back as 65.0.
TEST_F(ToolsTest, ResultCarriesTheDataWrittenBackAndTheTieToItsPage) {
  // The keys are deliberately out of order and mixed with ones that must vanish: "options" and
  // "pointRadius" are dropped, while "fill" and "yAxisLabel" survive.
  auto r = call("show_chart",
                R"({"data":{"yAxisLabel":"y","options":{"x":1},"type":"line","datasets":[{"pointRadius":4,"data":[65,59.5],"label":"A","fill":true}]}})");
  ASSERT_TRUE(r.has_value());
  // The first piece needs the ~ delimiter because its text contains )" after "dataset(s", which
  // would end a plain raw string. The fallback title "Untitled" appears in the summary only and is
  // not added to structuredContent.
  EXPECT_EQ(json::write(*r),
            R"~({"content":[{"type":"text","text":"line chart: \"Untitled\" with 1 dataset(s)"}],)~"
            R"("structuredContent":{"type":"line","datasets":[{"label":"A","data":[65.0,59.5],"fill":true}],"yAxisLabel":"y"},)"
            R"("isError":false,"_meta":{"ui":{"resourceUri":"ui://autovisualiser/chart"}}})");

  // A point may arrive as a pair or as an object; both leave as an object with x before y, so
  // [1,2] becomes {"x":1.0,"y":2.0}.
  auto points = call("show_chart", R"({"data":{"type":"scatter","datasets":[{"label":"p","data":[[1,2],{"y":4,"x":3}]}]}})");
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(json::write(points->at("structuredContent").at("datasets").at(0).at("data")),
            R"([{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}])");

  // An optional field given as null is left out of the result just like an unknown one, so "value"
  // and "extra" both disappear.
  auto map = call("render_map", R"({"data":{"zoom":4,"markers":[{"value":null,"lng":2,"lat":1,"extra":1}],"title":"T"}})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(json::write(map->at("structuredContent")), R"({"markers":[{"lat":1.0,"lng":2.0}],"title":"T","zoom":4.0})");

  // An empty children array is accepted here because the node also has a value, and it is written
  // back as [] instead of being dropped. Without the value, the same shape fails the check in the
  // test above.
  auto tree = call("render_treemap", R"({"data":{"name":"R","children":[{"name":"a","value":1,"children":[]}]}})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(json::write(tree->at("structuredContent")), R"({"name":"R","children":[{"name":"a","value":1.0,"children":[]}]})");

  // Mermaid takes its code directly in the arguments, not under "data"; the extra "title" beside
  // it is dropped.
  auto mermaid = call("render_mermaid", R"({"title":"x","mermaid_code":"graph TD"})");
  ASSERT_TRUE(mermaid.has_value());
  EXPECT_EQ(json::write(mermaid->at("structuredContent")), R"({"mermaid_code":"graph TD"})");
  EXPECT_EQ(json::write(mermaid->at("_meta")), R"({"ui":{"resourceUri":"ui://autovisualiser/mermaid"}})");

  // Donut keeps the "data" key around its chart array, even for a single chart, where the other
  // tools tested here put the fields at the top level.
  auto donut = call("render_donut", R"({"data":[{"labels":["a"],"values":[{"value":2,"label":"a","x":1}],"type":"pie"}]})");
  ASSERT_TRUE(donut.has_value());
  EXPECT_EQ(json::write(donut->at("structuredContent")),
            R"({"data":[{"values":[{"label":"a","value":2.0}],"type":"pie","labels":["a"]}]})");
}

}  // namespace
}  // namespace tovan::autovisualiser
