// The tool list as clients receive it: order, members and published input schemas.
#include <gtest/gtest.h>

#include "tovan/autovisualiser/server.hpp"

namespace tovan::autovisualiser {
namespace {

// Builds the server in process and pins what it publishes: the tool list with its schemas, its
// identity and instructions, and its handling of the cache folder. The tests fetch the whole list
// once, pick tools out of it by name and compare serialized JSON, so a reordered member fails just
// like a changed value. Member names are collected in the order the object yields them, for the
// same reason. The expected texts and byte counts are literals, so an intended change to a
// description or record has to be repeated here.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Returns a reference into `list`, so the list must outlive it; the tests keep it in a local
// variable and never pass a temporary.
const Json& tool(const Json& list, std::string_view name) {
  for (const Json& t : list.at("tools")) {
    if (t.at("name") == name) return t;
  }
  // A reference has no empty value to return, so an unknown name throws and ends the test.
  throw std::runtime_error("no tool");
}

TEST(ToolList, EightToolsByNameWithTheirPagesAndSchemas) {
  auto server = AutoVisualiserServer::create();
  ASSERT_TRUE(server.has_value());
  Json list = server->list_tools();
  std::vector<std::string> names;
  for (const Json& t : list.at("tools")) {
    names.push_back(t.at("name").get<std::string>());
    EXPECT_EQ(keys(t), (std::vector<std::string>{"name", "description", "inputSchema", "_meta"}));
    // The page name is the part after the first underscore: in `render_donut` it is at index 6,
    // which leaves `donut`. `show_chart` fits the same pattern and gives `chart`.
    const std::string page = names.back() == "show_chart" ? "chart" : names.back().substr(names.back().find('_') + 1);
    EXPECT_EQ(json::write(t.at("_meta")), R"({"ui":{"resourceUri":"ui://autovisualiser/)" + page + R"("}})");
    const Json& schema = t.at("inputSchema");
    // The mermaid tool takes a plain string, so its schema has no record to define and no `$defs`.
    if (names.back() == "render_mermaid") {
      EXPECT_EQ(keys(schema), (std::vector<std::string>{"type", "properties", "required", "$schema"}));
    } else {
      EXPECT_EQ(keys(schema), (std::vector<std::string>{"type", "properties", "required", "$schema", "$defs"}));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"render_chord", "render_donut", "render_map", "render_mermaid", "render_radar",
                                             "render_sankey", "render_treemap", "show_chart"}));
  // Definitions are listed in the order in which they are first referred to, not by name:
  // `MapMarker` comes before `MapCenter`. Mermaid is absent because it has none.
  const std::map<std::string, std::vector<std::string>> defs{
      {"render_chord", {"ChordData"}},
      {"render_donut", {"SingleDonutChart", "DonutDataItem", "DonutChartType"}},
      {"render_map", {"MapData", "MapMarker", "MapCenter"}},
      {"render_radar", {"RadarData", "RadarDataset"}},
      {"render_sankey", {"SankeyData", "SankeyNode", "SankeyLink"}},
      {"render_treemap", {"TreemapNode"}},
      {"show_chart", {"ChartData", "ChartType", "ChartDataset", "ChartDataValues", "ChartPoint"}},
  };
  for (const auto& [name, expected] : defs) EXPECT_EQ(keys(tool(list, name).at("inputSchema").at("$defs")), expected) << name;
  // Lengths are in bytes, so a character outside ASCII counts more than once. They catch any edit
  // that changes a description's length without repeating the text here.
  const std::map<std::string, std::size_t> description_bytes{
      {"render_chord", 420}, {"render_donut", 955}, {"render_map", 1084}, {"render_mermaid", 205},
      {"render_radar", 485}, {"render_sankey", 699}, {"render_treemap", 640}, {"show_chart", 338}};
  for (const auto& [name, bytes] : description_bytes) {
    EXPECT_EQ(tool(list, name).at("description").get<std::string>().size(), bytes) << name;
  }
}

TEST(ToolList, SchemasFollowTheGenerationRulesMemberForMember) {
  // `list` holds its own copy, so it stays valid after the temporary server is gone.
  Json list = AutoVisualiserServer::create()->list_tools();
  // probe_test.cpp expects the same schema text from the running program, so a change to the radar
  // records has to be made in both places.
  EXPECT_EQ(json::write(tool(list, "render_radar").at("inputSchema")),
            R"({"type":"object","properties":{"data":{"$ref":"#/$defs/RadarData","description":"The data for the radar chart"}},)"
            R"("required":["data"],"$schema":"https://json-schema.org/draft/2020-12/schema","$defs":{)"
            R"("RadarData":{"type":"object","properties":{"labels":{"type":"array","items":{"type":"string"},"description":"Category labels"},)"
            R"("datasets":{"type":"array","items":{"$ref":"#/$defs/RadarDataset"},"description":"Datasets to compare"}},)"
            R"("required":["labels","datasets"],"description":"Radar chart data structure"},)"
            R"("RadarDataset":{"type":"object","properties":{"label":{"type":"string","description":"Label for this dataset"},)"
            R"("data":{"type":"array","items":{"type":"number","format":"double"},"description":"Data values for each category"}},)"
            R"("required":["label","data"],"description":"Radar dataset structure"}}})");
  const Json& donut = tool(list, "render_donut").at("inputSchema");
  // Donut data is a list of charts, so the property is an array in its own right and not a
  // reference to a record.
  EXPECT_EQ(keys(donut.at("properties").at("data")), (std::vector<std::string>{"type", "items", "description"}));
  // An optional member of a defined type becomes `anyOf` of the reference and null. The literal
  // needs the `~` delimiter because its text contains `)"`, which would end a plain raw string
  // early.
  EXPECT_EQ(json::write(donut.at("$defs").at("SingleDonutChart").at("properties").at("type")),
            R"~({"anyOf":[{"$ref":"#/$defs/DonutChartType"},{"type":"null"}],"description":"Optional chart type (doughnut or pie)"})~");
  // The labelled value is written inline as the second alternative, which is why it has no entry
  // of its own among the donut definitions.
  EXPECT_EQ(json::write(donut.at("$defs").at("DonutDataItem")),
            R"({"anyOf":[{"type":"number","format":"double","description":"Simple numeric value"},)"
            R"({"type":"object","properties":{"label":{"type":"string","description":"Label for this data point"},)"
            R"("value":{"type":"number","format":"double","description":"Numeric value"}},"required":["label","value"],)"
            R"("description":"Labeled value with explicit label"}],)"
            R"("description":"Data item for donut/pie charts - can be a number or labeled value"})");
  // An enum whose variants have descriptions is written as `oneOf`, with one `const` per variant,
  // so each can carry its own text.
  EXPECT_EQ(json::write(donut.at("$defs").at("DonutChartType")),
            R"~({"oneOf":[{"type":"string","const":"doughnut","description":"Doughnut chart (with hole in center)"},)~"
            R"~({"type":"string","const":"pie","description":"Pie chart (no hole)"}],"description":"Chart type for donut/pie charts"})~");
  const Json& tree = tool(list, "render_treemap").at("inputSchema").at("$defs").at("TreemapNode");
  // For optional arrays and plain numbers, null is added to the `type` list instead, without
  // `anyOf`. An optional record, such as the map's `center` below, takes the `anyOf` form.
  EXPECT_EQ(json::write(tree.at("properties").at("children")),
            R"({"type":["array","null"],"items":{"$ref":"#/$defs/TreemapNode"},"description":"Children nodes"})");
  EXPECT_EQ(json::write(tree.at("properties").at("value")),
            R"({"type":["number","null"],"format":"double","description":"Value for leaf nodes"})");
  EXPECT_EQ(json::write(tool(list, "render_map").at("inputSchema").at("$defs").at("MapData").at("properties").at("center")),
            R"({"anyOf":[{"$ref":"#/$defs/MapCenter"},{"type":"null"}],"description":"Optional center point"})");
  EXPECT_EQ(json::write(tool(list, "render_mermaid").at("inputSchema").at("properties")),
            R"({"mermaid_code":{"type":"string","description":"The Mermaid diagram code to render"}})");
  const Json& values = tool(list, "show_chart").at("inputSchema").at("$defs").at("ChartDataValues");
  // Index 1 is the second alternative, the one for points; order matters because the variants are
  // addressed by position.
  EXPECT_EQ(json::write(values.at("anyOf").at(1)),
            R"~({"type":"array","items":{"$ref":"#/$defs/ChartPoint"},"description":"X/Y points (for scatter charts or line charts without labels)"})~");
}

TEST(ToolList, ASecondServerOnTheSameThreadSharesTheSchemas) {
  auto a = AutoVisualiserServer::create();
  auto b = AutoVisualiserServer::create();
  // Both servers are still alive here, so building the second must not have changed or emptied
  // what the first one lists.
  EXPECT_EQ(json::write(a->list_tools()), json::write(b->list_tools()));
}

TEST(ServerInfo, IdentityInstructionsAndCapabilities) {
  auto info = AutoVisualiserServer::create()->info();
  Json v = info.to_value();
  // The empty objects announce resources and tools without extra features. Prompts are not
  // announced, in line with the "method not found" that `prompts/get` gets in probe_test.cpp.
  EXPECT_EQ(json::write(v.at("capabilities")), R"({"resources":{},"tools":{}})");
  // The version is a literal and has to follow the server's own version number.
  EXPECT_EQ(json::write(v.at("serverInfo")), R"({"name":"tovan-autovisualiser","version":"1.51.0"})");
  ASSERT_TRUE(info.instructions.has_value());
  // The length includes the final newline checked next. Together with the first line this guards
  // the text without repeating it.
  EXPECT_EQ(info.instructions->size(), 1173u);
  EXPECT_EQ(info.instructions->back(), '\n');
  EXPECT_TRUE(info.instructions->starts_with("This extension provides tools for automatic data visualization\n"));
}

TEST(ServerInfo, CacheFolderIsCreatedAndAnUnwritableOneIsNoFailure) {
  // The process id keeps test runs that overlap from sharing a folder. Leftovers of an earlier
  // process with the same id are removed first.
  auto root = std::filesystem::temp_directory_path() / ("av-cache-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Neither `cache` nor its parent exists yet, so the server has to create every level of the
  // path.
  ASSERT_TRUE(AutoVisualiserServer::create({.cache_folder = root / "cache" / "autovisualiser"}).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(root / "cache" / "autovisualiser"));
  std::filesystem::create_directories(root / "ro");
  // Without write permission the folder can be entered but nothing can be created in it, so making
  // `x/y` below it fails for an ordinary user. The server must still be built and list its tools.
  std::filesystem::permissions(root / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto server = AutoVisualiserServer::create({.cache_folder = root / "ro" / "x" / "y"});
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->list_tools().at("tools").size(), 8u);
  // Without a home folder there is no cache folder, and the server is built all the same.
  EXPECT_TRUE(AutoVisualiserServer::create({.cache_folder = std::nullopt}).has_value());
  // Write permission is given back before the cleanup, so that `remove_all` can delete whatever
  // the folder holds.
  std::filesystem::permissions(root / "ro", std::filesystem::perms::owner_all);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tovan::autovisualiser
