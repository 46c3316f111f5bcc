// Arguments that do not read as a tool's record come back as a tool result marked as an
// error, with the reader's message behind one prefix.
#include <gtest/gtest.h>

#include "tovan/autovisualiser/server.hpp"

namespace tovan::autovisualiser {
namespace {

// Calls the server in process and boils each answer down to one string, so a table row can pair
// arguments with the exact message expected. A protocol error or an unexpected success gives a
// string of its own, which matches no row and shows up readably in the failure. For an error
// result the common prefix is checked and cut off, so the tables hold only the reader's own words.
// One test covers arguments that do not fit a tool's record, the other covers `data` sent as JSON
// text, which is parsed first and then read like an object. The server is static and shared by all
// calls.
std::string failure(std::string_view tool, std::optional<std::string_view> arguments) {
  static const AutoVisualiserServer server = *AutoVisualiserServer::create();
  Json params = Json::object();
  params["name"] = std::string(tool);
  if (arguments) params["arguments"] = *json::parse(*arguments);
  auto r = server.call_tool(params);
  // This is the path of arguments that were read but then refused, which the reader's messages
  // must not take.
  if (!r) return "json-rpc error: " + r.error().message;
  // An absent `isError` counts as false, so such a result is treated as a success.
  if (!r->value("isError", false)) return "success";
  // An error result carries its text and nothing to draw: neither data nor a link to a page.
  EXPECT_FALSE(r->contains("structuredContent"));
  EXPECT_FALSE(r->contains("_meta"));
  EXPECT_EQ(r->at("content").size(), 1u);
  std::string text = r->at("content").at(0).at("text").get<std::string>();
  constexpr std::string_view prefix = "failed to deserialize parameters: ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  // Relies on the prefix being there. With a text shorter than the prefix `substr` throws, which
  // fails the test as well.
  return text.substr(prefix.size());
}

// Several rows give a record as an array, which is read by position. `[[]]` supplies one of the
// two sankey members and fails with length 1, while `[[],[],[]]` has one too many and gets a
// different message. Errors come in reading order: the link `{"value":"1","source":"a"}` is
// refused for its string value before its missing `target` is noticed.
TEST(Reading, ReaderMessagesOfEachRecord) {
  struct Case {
    std::string_view tool;
    // `std::nullopt` sends no `arguments` member and `"{}"` sends an empty object; both end in a
    // missing field message.
    std::optional<std::string_view> arguments;
    // Messages from alternatives tried in turn name only the group: `[1,{"x":1,"y":2}]` is neither
    // all numbers nor all points, so the reader reports that no variant matched. A variant given
    // as a map, `{"bar":1}`, gets past its name and fails on the value.
    std::string_view message;
  } cases[] = {
      {"render_sankey", std::nullopt, "missing field `data`"},
      {"render_mermaid", "{}", "missing field `mermaid_code`"},
      {"render_mermaid", R"({"mermaid_code":42})", "invalid type: integer `42`, expected a string"},
      {"render_sankey", R"({"data":5})", "invalid type: integer `5`, expected struct SankeyData"},
      {"render_sankey", R"({"data":null})", "invalid type: null, expected struct SankeyData"},
      {"render_sankey", R"({"data":{"links":[]}})", "missing field `nodes`"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"a"}],"links":[{"value":"1","source":"a"}]}})",
       "invalid type: string \"1\", expected f64"},
      {"render_sankey", R"({"data":{"nodes":[{"name":"a"}],"links":[{"source":"a","target":"a"}]}})", "missing field `value`"},
      {"render_sankey", R"({"data":[[]]})", "invalid length 1, expected struct SankeyData with 2 elements"},
      {"render_sankey", R"({"data":[[],[],[]]})", "invalid length 3, expected fewer elements in array"},
      {"render_sankey", R"({"data":{"nodes":"x","links":[]}})", "invalid type: string \"x\", expected a sequence"},
      {"show_chart", R"({"data":{"type":"pie","datasets":[]}})", "unknown variant `pie`, expected one of `line`, `scatter`, `bar`"},
      {"show_chart", R"({"data":{"type":"Line","datasets":[]}})", "unknown variant `Line`, expected one of `line`, `scatter`, `bar`"},
      {"show_chart", R"({"data":{"type":7,"datasets":[]}})", "invalid type: integer `7`, expected string or map"},
      {"show_chart", R"({"data":{"type":{"bar":1},"datasets":[]}})", "invalid type: integer `1`, expected unit"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":[1,{"x":1,"y":2}]}]}})",
       "data did not match any variant of untagged enum ChartDataValues"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":[{"x":1}]}]}})",
       "data did not match any variant of untagged enum ChartDataValues"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":["1"]}]}})",
       "data did not match any variant of untagged enum ChartDataValues"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":[],"tension":"x"}]}})",
       "invalid type: string \"x\", expected f64"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[{"label":"a","data":[],"fill":1}]}})",
       "invalid type: integer `1`, expected a boolean"},
      {"show_chart", R"({"data":{"type":"bar","datasets":[true]}})", "invalid type: boolean `true`, expected struct ChartDataset"},
      {"show_chart", R"({"data":["line",[]]})", "invalid length 2, expected struct ChartData with 7 elements"},
      {"render_donut", R"({"data":{"values":[1]}})", "invalid type: map, expected a sequence"},
      {"render_donut", R"({"data":[{"values":["1"]}]})", "data did not match any variant of untagged enum DonutDataItem"},
      {"render_donut", R"({"data":[{"values":[1],"type":"ring"}]})", "unknown variant `ring`, expected `doughnut` or `pie`"},
      {"render_donut", R"({"data":[[[1]]]})", "invalid length 1, expected struct SingleDonutChart with 4 elements"},
      {"render_donut", R"({"data":[1.5]})", "invalid type: floating point `1.5`, expected struct SingleDonutChart"},
      {"render_treemap", R"({"data":{"name":"r","children":["x"]}})", "invalid type: string \"x\", expected struct TreemapNode"},
      {"render_treemap", R"({"data":["Item",5,null]})", "invalid length 3, expected struct TreemapNode with 4 elements"},
      {"render_treemap", R"({"data":{"value":1}})", "missing field `name`"},
      {"render_chord", R"({"data":{"labels":["a"],"matrix":[[true]]}})", "invalid type: boolean `true`, expected f64"},
      {"render_radar", R"({"data":{"labels":["a"],"datasets":["x"]}})", "invalid type: string \"x\", expected struct RadarDataset"},
      {"render_map", R"({"data":{}})", "missing field `markers`"},
      {"render_map", R"({"data":{"markers":[{"lat":"1","lng":2}]}})", "invalid type: string \"1\", expected f64"},
      {"render_map", R"({"data":[[],null,null,null,null,null,null]})", "invalid length 7, expected struct MapData with 8 elements"},
      {"render_map", R"({"data":{"markers":[{"lat":1,"lng":2}],"center":{"lat":1}}})", "missing field `lng`"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.tool, c.arguments), c.message) << c.arguments.value_or("(none)");
}

TEST(Reading, DataGivenAsJsonTextIsParsedOnce) {
  static const AutoVisualiserServer server = *AutoVisualiserServer::create();
  // Writing the data through `Json` escapes its quotes, so the text arrives as one string member,
  // whatever it contains.
  auto as_text = [](std::string_view data) {
    Json args = Json::object();
    args["data"] = std::string(data);
    return json::write(args);
  };
  const std::string sankey = R"({"nodes":[{"name":"A"},{"name":"B"}],"links":[{"source":"A","target":"B","value":100}]})";
  Json by_object = Json::object();
  by_object["name"] = "render_sankey";
  by_object["arguments"] = Json::object();
  by_object["arguments"]["data"] = *json::parse(sankey);
  // Only `data` differs between the two requests, so a difference in the results can come only
  // from how the text was read.
  Json by_text = by_object;
  // The blanks, line break and tab around the text check that surrounding whitespace is accepted.
  by_text["arguments"]["data"] = " \n" + sankey + "\t ";
  // Compares the complete results, summary and structured data included. Both calls must succeed,
  // since the results are dereferenced.
  EXPECT_EQ(json::write(*server.call_tool(by_object)), json::write(*server.call_tool(by_text)));

  const std::string wrap = "the 'data' parameter was a JSON-encoded string that could not be parsed as JSON (";
  const std::string tail = "); provide 'data' as a JSON object, not a string";
  // Columns count from 1, and column 0 means that nothing was there to read. In `{"nodes":[],}`
  // the closing brace after the comma is character 13. For the sankey text followed by ` x`, the
  // blank is at size + 1 and the `x` at size + 2. Text that is itself a quoted JSON string is
  // unwrapped once and not again, so the record meets a string and refuses it without the wrapping
  // message. With 128 opening brackets the limit is hit at the last of them.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", wrap + "EOF while parsing a value at line 1 column 0" + tail},
      {"x", wrap + "expected value at line 1 column 1" + tail},
      {sankey + " x", wrap + "trailing characters at line 1 column " + std::to_string(sankey.size() + 2) + tail},
      {R"({"nodes":[],})", wrap + "trailing comma at line 1 column 13" + tail},
      {R"("{\"nodes\":[]}")", R"(invalid type: string "{\"nodes\":[]}", expected struct SankeyData)"},
      {std::string(128, '[') + std::string(128, ']'), wrap + "recursion limit exceeded at line 1 column 128" + tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("render_sankey", as_text(c.text)), c.message) << c.text;
  }
  // 127 levels still parse; the record then finds no nodes.
  std::string deep = "1";
  // Wraps the number in 127 objects, one level fewer than the refused case above. The member `x`,
  // unknown to the record, is skipped and not reported, so the missing `nodes` is what remains.
  for (int i = 0; i < 127; ++i) deep = R"({"x":)" + deep + "}";
  EXPECT_EQ(failure("render_sankey", as_text(deep)), "missing field `nodes`");
}

}  // namespace
}  // namespace tovan::autovisualiser
