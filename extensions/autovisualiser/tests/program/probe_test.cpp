// `tovan mcp autovisualiser` as a client sees it, driven by `tovan mcp-probe`: the tool
// list with its schemas, each tool's answers and errors; the pages read by a plain client.
#include <map>
#include <regex>
#include <sstream>

#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

// Runs the built program as a separate process and checks what comes back over the MCP wire, on
// two routes. Scripted steps go through `mcp-probe`, which is given this command line as one
// argument, starts the server from it and reports the results as JSON. Raw JSON-RPC lines go
// straight to the server's standard input, for requests the probe does not make. Steps and answers
// are matched by position on the first route and by request id on the second. Most checks compare
// serialized JSON text, so member order and number format count as much as the values.
const std::string server = tovan::program_under_test::path() + " mcp autovisualiser";

// Keeps the order in which the object yields its members, so comparing with a fixed list also
// checks order. The expected lists are not alphabetical, which means `Json` must iterate in
// document order.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The helpers differ in the outcome they demand: `run` and `raw` expect exit code 0, `failure`
// expects 1. Each call is one program run of its own, so nothing a server holds in memory carries
// over to the next call.
class AutovisualiserProbe : public ProgramTest {
protected:
  // The probe's results for `steps`, which must all succeed.
  Json run(const Json& steps) {
    Json script = Json::object();
    script["steps"] = steps;
    // The script goes in on standard input, which is what `-` stands for here.
    auto out = tovan({"mcp-probe", server, "--script", "-"}, {}, json::write(script));
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    auto report = json::parse(out.stdout_text);
    EXPECT_TRUE(report.has_value()) << out.stdout_text;
    // A helper that returns a value cannot use the ASSERT macros, so an unreadable report becomes
    // an empty array. Callers therefore check the size with ASSERT_EQ before they index into the
    // results.
    return report ? report->at("results") : Json::array();
  }
  // The error line of a probe whose one step fails.
  std::string failure(const Json& step) {
    Json script = Json::object();
    script["steps"] = Json::array({step});
    auto out = tovan({"mcp-probe", server, "--script", "-"}, {}, json::write(script));
    EXPECT_EQ(out.status.code, 1) << out.stdout_text;
    // A failing step must leave standard output empty: no partial report is written, and the error
    // is on standard error alone.
    EXPECT_EQ(out.stdout_text, "");
    return out.stderr_text;
  }
  // Empty `arguments` leaves the member out of the step altogether, which is a different request
  // from passing `{}`. Other text must be valid JSON, because the parse result is dereferenced
  // without a check.
  static Json call(std::string_view name, std::string_view arguments) {
    Json step = Json::object();
    step["action"] = "callTool";
    step["name"] = std::string(name);
    if (!arguments.empty()) step["arguments"] = *json::parse(arguments);
    return step;
  }
  static Json action(std::string_view name) {
    Json step = Json::object();
    step["action"] = std::string(name);
    return step;
  }
  // The server's answers, by id, to `requests` sent after the handshake over `tovan mcp
  // autovisualiser`'s standard input.
  std::map<int, Json> raw(const std::vector<std::string>& requests) {
    // The handshake uses id 1, so callers number their requests from 2; a second id 1 would
    // replace the first answer in the map. The notification has no id and gets no answer line.
    std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    // Messages are separated by newlines, so a request must not contain a raw line break.
    for (const auto& r : requests) input += r + "\n";
    // The input ends after the last request, and the server is expected to finish its answers and
    // exit with 0 at that point.
    auto out = tovan({"mcp", "autovisualiser"}, {}, input);
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    std::map<int, Json> answers;
    std::istringstream lines(out.stdout_text);
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      EXPECT_TRUE(v.has_value()) << line;
      // Keying by id makes the order of the answer lines irrelevant. Each line must carry an
      // integer id.
      if (v) answers[(*v)["id"].get<int>()] = *v;
    }
    return answers;
  }
  // The address is pasted into the JSON text without escaping, so it must not contain quotes or
  // backslashes.
  static std::string read_request(int id, std::string_view uri) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"resources/read","params":{"uri":")" +
           std::string(uri) + R"("}})";
  }
};

TEST_F(AutovisualiserProbe, ToolListAndPagesOverTheWire) {
  Json results = run(Json::array({action("listTools"), action("listResources")}));
  // Results stand in the order of the steps: index 0 is the tool list, index 1 the resource list.
  ASSERT_EQ(results.size(), 2u);
  const Json& tools = results[0]["result"]["tools"];
  std::vector<std::string> names;
  for (const Json& t : tools) {
    names.push_back(t["name"].get<std::string>());
    EXPECT_EQ(keys(t), (std::vector<std::string>{"name", "description", "inputSchema", "_meta"}));
  }
  // This order fixes the indexes used below: 3 is `render_mermaid`, 4 is `render_radar` and 6 is
  // `render_treemap`. A tool added in between shifts them.
  EXPECT_EQ(names, (std::vector<std::string>{"render_chord", "render_donut", "render_map", "render_mermaid", "render_radar",
                                             "render_sankey", "render_treemap", "show_chart"}));
  // Comparing the whole text pins the member order too, with `$schema` and `$defs` after
  // `required`, and `RadarData` before the `RadarDataset` it refers to.
  EXPECT_EQ(json::write(tools[4]["inputSchema"]),
            R"~({"type":"object","properties":{"data":{"$ref":"#/$defs/RadarData","description":"The data for the radar chart"}},)~"
            R"~("required":["data"],"$schema":"https://json-schema.org/draft/2020-12/schema","$defs":{)~"
            R"~("RadarData":{"type":"object","properties":{"labels":{"type":"array","items":{"type":"string"},"description":"Category labels"},)~"
            R"~("datasets":{"type":"array","items":{"$ref":"#/$defs/RadarDataset"},"description":"Datasets to compare"}},)~"
            R"~("required":["labels","datasets"],"description":"Radar chart data structure"},)~"
            R"~("RadarDataset":{"type":"object","properties":{"label":{"type":"string","description":"Label for this dataset"},)~"
            R"~("data":{"type":"array","items":{"type":"number","format":"double"},"description":"Data values for each category"}},)~"
            R"~("required":["label","data"],"description":"Radar dataset structure"}}})~");
  // A node's children are nodes again, so the schema refers back to its own definition instead of
  // nesting without end. One entry is enough for a tree of any depth.
  EXPECT_EQ(keys(tools[6]["inputSchema"]["$defs"]), (std::vector<std::string>{"TreemapNode"}));
  EXPECT_EQ(tools[6]["inputSchema"]["$defs"]["TreemapNode"]["properties"]["children"]["items"]["$ref"], "#/$defs/TreemapNode");
  // The length is in bytes. The same 205 stands in the table of schema_test.cpp, so a changed
  // description needs both numbers updated.
  EXPECT_EQ(tools[3]["description"].get<std::string>().size(), 205u);
  EXPECT_EQ(json::write(tools[3]["_meta"]), R"({"ui":{"resourceUri":"ui://autovisualiser/mermaid"}})");

  const Json& resources = results[1]["result"]["resources"];
  ASSERT_EQ(resources.size(), 8u);
  // The resources have an order of their own: the chart page comes first and the mermaid page
  // last, while among the tools `show_chart` is last.
  EXPECT_EQ(json::write(resources[0]),
            R"({"uri":"ui://autovisualiser/chart","name":"Chart","title":"Chart",)"
            R"("description":"Interactive line, bar, and scatter chart visualization","mimeType":"text/html;profile=mcp-app"})");
  std::vector<std::string> uris;
  for (const Json& r : resources) uris.push_back(r["uri"].get<std::string>());
  EXPECT_EQ(uris.back(), "ui://autovisualiser/mermaid");

  // The pages, read by a client of the server.
  const std::map<int, std::string> pages = {{2, "ui://autovisualiser/map"}, {3, "ui://autovisualiser/mermaid"}};
  // The map's keys double as request ids, so `read[i]` below is the answer for the page stored
  // under `i`.
  auto read = raw({read_request(2, pages.at(2)), read_request(3, pages.at(3))});
  // Matches a template mark made of capitals and underscores in double braces, such as
  // `{{SOME_NAME}}`. A page that still holds one was sent without being filled in.
  const std::regex placeholder(R"(\{\{[A-Z_]+\}\})");
  for (const auto& [i, uri] : pages) {
    const Json& contents = read[i]["result"]["contents"];
    // Indexing the answers with an absent id creates an empty value, so the size has to be
    // asserted before `contents[0]` is touched.
    ASSERT_EQ(contents.size(), 1u) << json::write(read[i]);
    EXPECT_EQ(contents[0]["uri"], uri);
    EXPECT_EQ(contents[0]["mimeType"], "text/html;profile=mcp-app");
    EXPECT_EQ(json::write(contents[0]["_meta"]), R"({"ui":{"prefersBorder":true}})");
    const std::string& html = contents[0]["text"].get_ref<const std::string&>();
    EXPECT_FALSE(std::regex_search(html, placeholder));
  }
  // Id 2 is the map page, whose text must mention the Leaflet library.
  EXPECT_NE(read[2]["result"]["contents"][0]["text"].get<std::string>().find("leaflet"), std::string::npos);
}

TEST_F(AutovisualiserProbe, EachToolAnswersItsSummaryAndData) {
  struct Case {
    std::string_view tool, arguments, summary;
  } cases[] = {
      {"show_chart", R"({"data":{"type":"line","title":"Monthly Sales","labels":["Jan","Feb","Mar"],"datasets":[{"label":"Product A","data":[65,59,80]}]}})",
       R"(line chart: "Monthly Sales" with 1 dataset(s))"},
      {"render_sankey", "{}", "sankey diagram: 2 node(s), 2 link(s)"},
      {"render_radar", R"({"data":{"labels":["a","b"],"datasets":[{"label":"P","data":[1,2]}]}})", "radar chart: 2 dimension(s), 1 dataset(s)"},
      {"render_donut", R"({"data":[{"values":[60,40],"labels":["Y","N"],"title":"Q1"}]})", R"(donut/pie chart: "Q1")"},
      {"render_treemap", R"({"data":{"name":"Root","children":[{"name":"a","value":1}]}})", R"(treemap: "Root" with 1 top-level children)"},
      {"render_chord", R"({"data":{"labels":["a","b"],"matrix":[[0,15],[18,0]]}})", "chord diagram: 2 entities"},
      {"render_map", R"({"data":{"markers":[{"lat":37.7749,"lng":-122.4194,"name":"SF"}]}})", R"(map: "Interactive Map" with 1 marker(s))"},
      {"render_mermaid", R"({"mermaid_code":"graph TD;\n    A-->B;\n"})", "mermaid diagram: graph TD;"},
  };
  Json steps = Json::array();
  // Steps are added in the order of `cases`, so result `i` belongs to case `i`. The fixed indexes
  // in this test (0 chart, 1 sankey, 3 donut, 7 mermaid) rely on the same order.
  for (const auto& c : cases) steps.push_back(call(c.tool, c.arguments));
  // The sankey data goes as JSON text, which the server parses before reading it.
  steps[1]["arguments"]["data"] =
      R"({"nodes":[{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":100},{"source":"B","target":"A","value":1}]})";
  Json results = run(steps);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Json& r = results[i]["result"];
    // Two summaries are not plain copies of the input: the map was given no title and is called
    // "Interactive Map", and the two-line mermaid code `graph TD;\n    A-->B;\n` is reduced to its
    // first line.
    EXPECT_EQ(r["content"][0]["text"], cases[i].summary) << cases[i].tool;
    EXPECT_EQ(r["isError"], false);
    EXPECT_TRUE(r.contains("structuredContent"));
  }
  // The integers sent come back as `65.0` and so on, because the data is read into doubles and
  // written out again, not echoed.
  EXPECT_EQ(json::write(results[0]["result"]["structuredContent"]["datasets"][0]["data"]), "[65.0,59.0,80.0]");
  EXPECT_EQ(json::write(results[1]["result"]["structuredContent"]["links"][0]),
            R"({"source":"A","target":"B","value":100.0})");
  // The output follows the record's own member order: `labels` was sent before `title` but comes
  // after it, and the `type` that was not given is left out. The list is wrapped in an object
  // under `data`.
  EXPECT_EQ(json::write(results[3]["result"]["structuredContent"]),
            R"({"data":[{"values":[60.0,40.0],"title":"Q1","labels":["Y","N"]}]})");
  const Json& meta = results[7]["result"]["_meta"];
  EXPECT_EQ(json::write(meta["ui"]), R"({"resourceUri":"ui://autovisualiser/mermaid"})");
  // The probe shows the app's page with the call, read through the tool's resource.
  const Json& app = meta["__tovan_tool_update_meta"]["mcpApp"];
  EXPECT_EQ(app["resourceUri"], "ui://autovisualiser/mermaid");
  EXPECT_EQ(app["resourceResult"]["contents"][0]["mimeType"], "text/html;profile=mcp-app");
}

// `run` demands exit code 0, so this test also shows that a result marked `isError` does not fail
// a probe step, unlike the protocol errors in the next test.
TEST_F(AutovisualiserProbe, ReadingFailuresAreToolResultsMarkedAsErrors) {
  // The four inputs are a call without arguments, a number where a record belongs, an empty string
  // that is tried as JSON text, and a number where a string belongs.
  Json results = run(Json::array({call("render_sankey", ""), call("render_sankey", R"({"data":5})"),
                                    call("render_sankey", R"({"data":""})"), call("render_mermaid", R"({"mermaid_code":42})")}));
  const char* texts[] = {
      "failed to deserialize parameters: missing field `data`",
      "failed to deserialize parameters: invalid type: integer `5`, expected struct SankeyData",
      ("failed to deserialize parameters: the 'data' parameter was a JSON-encoded string that could not be parsed as JSON "
       "(EOF while parsing a value at line 1 column 0); provide 'data' as a JSON object, not a string"),
      "failed to deserialize parameters: invalid type: integer `42`, expected a string",
  };
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& r = results[i]["result"];
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"].size(), 1u);
    EXPECT_EQ(r["content"][0]["text"], texts[i]);
    EXPECT_FALSE(r.contains("structuredContent"));
  }
}

// These arguments have the right types but break a rule on their values, so the answer is a
// JSON-RPC error with code -32602 (invalid params) and the probe exits with 1. Markers are counted
// from 0. In the chord case the second row is also too short, yet the row count, 2 against 3
// labels, is what gets reported.
TEST_F(AutovisualiserProbe, ChecksAreProtocolErrors) {
  struct Case {
    Json step;
    std::string error;
  } cases[] = {
      {call("render_map", R"({"data":{"markers":[]}})"), R"({"code":-32602,"message":"markers array must not be empty"})"},
      {call("render_map", R"({"data":{"markers":[{"lat":95,"lng":0}]}})"),
       R"~({"code":-32602,"message":"marker 0 has invalid latitude 95 (must be -90 to 90)"})~"},
      {call("render_chord", R"({"data":{"labels":["a","b","c"],"matrix":[[0,0,0],[0,0]]}})"),
       R"({"code":-32602,"message":"matrix has 2 rows but there are 3 labels"})"},
  };
  for (const auto& c : cases) {
    std::string err = failure(c.step);
    // The error object is searched for inside the text, which leaves the wording around it free.
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

// What no client sends: names the client would refuse itself, a cursor, other methods.
TEST_F(AutovisualiserProbe, RawRequestsGetTheServersOwnAnswers) {
  // Each request differs from a valid one in a single respect: id 2 only in the case of the tool
  // name, id 3 only by a trailing space. Id 6 sends a cursor the server never handed out.
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"Show_chart","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"render_map ","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"prompts/get","params":{"name":"x"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"ui://autovisualiser/pie"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"cursor":"abc"}})"
      "\n" +
      read_request(7, "ui://autovisualiser/Chart") + "\n" + read_request(8, "ui://autovisualiser/map/") + "\n";
  auto out = tovan({"mcp", "autovisualiser"}, {}, input);
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  std::map<int, Json> answers;
  std::istringstream lines(out.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse(line);
    ASSERT_TRUE(v.has_value()) << line;
    answers[(*v)["id"].get<int>()] = *v;
  }
  // Tool names are matched exactly, with no folding of case and no trimming.
  EXPECT_EQ(json::write(answers[2]["error"]), R"({"code":-32602,"message":"tool not found"})");
  EXPECT_EQ(json::write(answers[3]["error"]), R"({"code":-32602,"message":"tool not found"})");
  // Code -32601 is JSON-RPC's "method not found", and the message is just the method's name.
  EXPECT_EQ(json::write(answers[4]["error"]), R"({"code":-32601,"message":"prompts/get"})");
  EXPECT_EQ(json::write(answers[5]["error"]), R"({"code":-32600,"message":"Unknown resource URI: ui://autovisualiser/pie"})");
  // The unknown cursor is ignored: all eight tools come back at once, with no `nextCursor` to ask
  // for more.
  EXPECT_EQ(answers[6]["result"]["tools"].size(), 8u);
  EXPECT_FALSE(answers[6]["result"].contains("nextCursor"));
  // Page addresses are exact: case and a trailing slash count.
  EXPECT_EQ(json::write(answers[7]["error"]), R"({"code":-32600,"message":"Unknown resource URI: ui://autovisualiser/Chart"})");
  EXPECT_EQ(json::write(answers[8]["error"]), R"({"code":-32600,"message":"Unknown resource URI: ui://autovisualiser/map/"})");
}

// The probe lists resources but reads none.
TEST_F(AutovisualiserProbe, AReadStepIsNoStep) {
  // The script is refused for its action name alone, so the missing result shows up as exit code 1
  // and an error line listing the accepted actions.
  auto out = tovan({"mcp-probe", server, "--script", "-"}, {}, R"({"steps":[{"action":"readResource"}]})");
  EXPECT_EQ(out.status.code, 1);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test; what
  // follows `callTool` is left open.
  EXPECT_EQ(out.stderr_text.rfind("Error: unknown variant `readResource`, expected one of `listTools`, `listPrompts`, "
                                  "`listResources`, `callTool`", 0),
            0u)
      << out.stderr_text;
}

}  // namespace
}  // namespace tovan::cli::testing
