/*
 * Describes the arguments of each tool as a tree of Shape values and pairs that tree with a check
 * function in one table, which tool_specs hands out as a span. The shapes point at one another
 * instead of holding copies, so they are named objects at namespace scope that live as long as the
 * program. A check covers what a shape cannot express, such as matching lengths, names that must
 * exist and value ranges. It reads required members with at() and converts them without testing
 * their type, so the JSON must already have been read against the tool's shape. Its result is
 * either a one-line summary or the message of the first rule that failed.
 */
#include "tools.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "tool_descriptions.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::autovisualiser {

// Without a precision argument, to_chars picks the shortest digits that read back to the same
// double. Fixed notation can get long: 5e-324 needs "0.", 323 zeros and a 5, which is 326
// characters, and the largest doubles have 309 digits before the point. The 400-byte buffer holds
// both with a sign, so the fmt fallback is there only for a conversion that reports an error.
std::string plain_decimal(double value) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  // to_chars writes no terminating null, so the end pointer it returns is what bounds the string.
  return std::string(buf.data(), end);
}

namespace {

// These three return references, not copies, because list_of, req and opt store the address of the
// shape they are given.
const Shape& str() { return string_shape(); }
const Shape& f64() { return f64_shape(); }
const Shape& boolean() { return boolean_shape(); }

// Keeps the address of `element`, so the argument must be an object that outlives the list. A
// temporary would bind to the reference and leave a dangling pointer, which is why nested lists
// are built from a named inner list, as chord_matrix is from chart_numbers.
Shape list_of(const Shape& element) { return Shape{.kind = Shape::Kind::list, .element = &element}; }

// Stores the address of `shape`, with the same lifetime rule as list_of. A member made here must
// be present, so the checks may read it with at(); one made by opt has to be looked up with find
// or contains first.
Field req(std::string_view name, const Shape& shape, std::string_view description) {
  return Field{.name = name, .shape = &shape, .required = true, .description = description};
}
Field opt(std::string_view name, const Shape& shape, std::string_view description) {
  return Field{.name = name, .shape = &shape, .required = false, .description = description};
}

// Builds the outermost record of a tool's arguments, which has exactly one member. For show_chart
// the arguments are therefore {"data": {...}}, with the chart's own members one level down.
Shape params_of(std::string_view params_name, std::string_view description, Field field) {
  return Shape{.kind = Shape::Kind::record, .name = params_name, .description = description, .fields = {field}};
}

// The lenient flag is set here and not in req, so it applies to the outer `data` member alone.
// Members inside the data, and mermaid_code, are built by req or opt and keep the default.
Field data_field(const Shape& shape, std::string_view description) {
  Field f = req("data", shape, description);
  f.lenient = true;
  return f;
}

// A missing member and one that is not an array both count as 0, so callers can treat "absent" and
// "empty" as one case.
std::size_t count(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_array() ? it->size() : 0;
}

// The fallback stands in for a missing or non-string member only. An empty string is still a
// string and is returned as it is, so a title of "" shows up as a pair of quotes with nothing
// between them.
std::string text_or(const Json& v, const char* key, std::string_view fallback) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Datasets of plain numbers must give one value per label.
std::expected<void, std::string> values_match_labels(const Json& datasets, std::size_t labels) {
  for (const Json& d : datasets) {
    const Json& data = d.at("data");
    // The first element decides for the whole list, because chart_values allows either all numbers
    // or all points. Lists of points carry their own x and are skipped. An empty list is not
    // skipped: with 3 labels it goes on to the comparison and is reported as having 0 values.
    if (!data.is_array() || (!data.empty() && !data.front().is_number())) continue;
    if (data.size() != labels) {
      return std::unexpected(fmt::format("dataset '{}' has {} values but there are {} labels",
                                         d.at("label").get<std::string>(), data.size(), labels));
    }
  }
  return {};
}

// show_chart ---------------------------------------------------------------------------

const Shape chart_point{.kind = Shape::Kind::record,
                        .name = "ChartPoint",
                        .description = "Chart data point for scatter charts",
                        .fields = {req("x", f64(), "X coordinate"), req("y", f64(), "Y coordinate")}};
// Shared by the chart values, the radar datasets and the rows of the chord matrix, so a change
// here alters the accepted input of three tools.
const Shape chart_numbers = list_of(f64());
const Shape chart_points = list_of(chart_point);
const Shape chart_values{
    .kind = Shape::Kind::untagged,
    .name = "ChartDataValues",
    .description = "Chart data values - can be simple numbers or x/y points",
    .alternatives = {{&chart_numbers, "Simple numeric values (for line/bar charts with labels)"},
                     {&chart_points, "X/Y points (for scatter charts or line charts without labels)"}}};
// The first string of each pair is the word expected in the JSON, and check_chart repeats that
// word at the start of its summary.
const Shape chart_type{.kind = Shape::Kind::enumeration,
                       .name = "ChartType",
                       .description = "Chart type enumeration",
                       .values = {{"line", "Line chart"}, {"scatter", "Scatter chart"}, {"bar", "Bar chart"}}};
const Shape chart_dataset{
    .kind = Shape::Kind::record,
    .name = "ChartDataset",
    .description = "Chart dataset structure",
    .fields = {req("label", str(), "Label for this dataset"),
               req("data", chart_values, "Data points - can be numbers or x/y points"),
               opt("backgroundColor", str(), "Optional background color for the dataset"),
               opt("borderColor", str(), "Optional border color for the dataset"),
               opt("borderWidth", f64(), "Optional border width for the dataset"),
               opt("tension", f64(), "Optional tension for line curves (0 = straight lines, higher = more curved)"),
               opt("fill", boolean(), "Optional fill setting for area under the line")}};
const Shape chart_datasets = list_of(chart_dataset);
// Used for the labels of the chart, radar, donut and chord shapes alike. A tool that needs
// different rules for its labels needs a list of its own.
const Shape strings = list_of(str());
const Shape chart_data{.kind = Shape::Kind::record,
                       .name = "ChartData",
                       .description = "Chart data structure",
                       .fields = {req("type", chart_type, "Chart type"),
                                  req("datasets", chart_datasets, "Datasets to display"),
                                  opt("labels", strings, "Optional labels for x-axis (for line/bar charts)"),
                                  opt("title", str(), "Optional chart title"),
                                  opt("subtitle", str(), "Optional subtitle"),
                                  opt("xAxisLabel", str(), "Optional x-axis label"),
                                  opt("yAxisLabel", str(), "Optional y-axis label")}};
const Shape show_chart_params =
    params_of("ShowChartParams", "Parameters for show_chart tool", data_field(chart_data, "The data for the chart"));

// Rejects an empty dataset list first, then compares lengths if labels were given. Two bar
// datasets with no title give: bar chart: "Untitled" with 2 dataset(s).
std::expected<std::string, std::string> check_chart(const Json& data) {
  const Json& datasets = data.at("datasets");
  if (datasets.empty()) return std::unexpected("datasets array must not be empty");
  // Labels are optional, and without them there is no common length to hold the datasets to, so
  // they may differ in size. A labels list that is present but empty still takes part, as a length
  // of 0.
  if (auto labels = data.find("labels"); labels != data.end()) {
    TOVAN_TRY_VOID(values_match_labels(datasets, labels->size()));
  }
  return fmt::format("{} chart: \"{}\" with {} dataset(s)", data.at("type").get<std::string>(),
                     text_or(data, "title", "Untitled"), datasets.size());
}

// render_sankey ------------------------------------------------------------------------

const Shape sankey_node{.kind = Shape::Kind::record,
                        .name = "SankeyNode",
                        .description = "Sankey node structure",
                        .fields = {req("name", str(), "The name of the node"),
                                   opt("category", str(), "Optional category for the node")}};
const Shape sankey_link{.kind = Shape::Kind::record,
                        .name = "SankeyLink",
                        .description = "Sankey link structure",
                        .fields = {req("source", str(), "Source node name"), req("target", str(), "Target node name"),
                                   req("value", f64(), "Flow value")}};
// The two lists stay separate: links refer to nodes by name, not by position, and check_sankey is
// what ties them together.
const Shape sankey_nodes = list_of(sankey_node);
const Shape sankey_links = list_of(sankey_link);
const Shape sankey_data{.kind = Shape::Kind::record,
                        .name = "SankeyData",
                        .description = "Sankey data structure",
                        .fields = {req("nodes", sankey_nodes, "Array of nodes"),
                                   req("links", sankey_links, "Array of links between nodes")}};
const Shape sankey_params = params_of("RenderSankeyParams", "Parameters for render_sankey tool",
                                      data_field(sankey_data, "The data for the Sankey diagram"));

// Tests for empty lists come first, then each link in the order given. Within a link the source is
// looked up before the target and the value is tested last, so a link with several problems
// reports just the first of them.
std::expected<std::string, std::string> check_sankey(const Json& data) {
  const Json& nodes = data.at("nodes");
  const Json& links = data.at("links");
  if (nodes.empty()) return std::unexpected("nodes array must not be empty");
  if (links.empty()) return std::unexpected("links array must not be empty");
  // All names are gathered before any link is examined, so a link may use a node from anywhere in
  // the list. A repeated name takes one place in the set, while the summary counts the entries of
  // the array.
  std::set<std::string, std::less<>> names;
  for (const Json& n : nodes) names.insert(n.at("name").get<std::string>());
  for (const Json& l : links) {
    // These references point into `data` and avoid copying the names; they stay valid because the
    // check never modifies the JSON.
    const auto& source = l.at("source").get_ref<const std::string&>();
    const auto& target = l.at("target").get_ref<const std::string&>();
    if (!names.contains(source)) return std::unexpected(fmt::format("link source '{}' not found in nodes", source));
    if (!names.contains(target)) return std::unexpected(fmt::format("link target '{}' not found in nodes", target));
    double value = l.at("value").get<double>();
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with zero and negative numbers. A value of -5 is reported as "got -5", since
    // plain_decimal adds no fraction to a whole number.
    if (!(value > 0)) {
      return std::unexpected(
          fmt::format("link value must be positive, got {} for '{}' \u2192 '{}'", plain_decimal(value), source, target));
    }
  }
  return fmt::format("sankey diagram: {} node(s), {} link(s)", nodes.size(), links.size());
}

// render_radar -------------------------------------------------------------------------

const Shape radar_dataset{.kind = Shape::Kind::record,
                          .name = "RadarDataset",
                          .description = "Radar dataset structure",
                          .fields = {req("label", str(), "Label for this dataset"),
                                     req("data", chart_numbers, "Data values for each category")}};
const Shape radar_datasets = list_of(radar_dataset);
// Unlike in chart_data, labels are required here, because each one names an axis that every
// dataset must supply a value for.
const Shape radar_data{.kind = Shape::Kind::record,
                       .name = "RadarData",
                       .description = "Radar chart data structure",
                       .fields = {req("labels", strings, "Category labels"),
                                  req("datasets", radar_datasets, "Datasets to compare")}};
const Shape radar_params = params_of("RenderRadarParams", "Parameters for render_radar tool",
                                     data_field(radar_data, "The data for the radar chart"));

// Needs at least one label and one dataset, then one value per label in each dataset. With 5
// labels, a dataset 'A' of 4 values gives: dataset 'A' has 4 values but there are 5 labels.
std::expected<std::string, std::string> check_radar(const Json& data) {
  std::size_t labels = count(data, "labels");
  const Json& datasets = data.at("datasets");
  if (labels == 0) return std::unexpected("labels array must not be empty");
  if (datasets.empty()) return std::unexpected("datasets array must not be empty");
  for (const Json& d : datasets) {
    // Radar data can only be a list of numbers, so the length is compared directly, without the
    // test for points that values_match_labels makes.
    if (d.at("data").size() != labels) {
      return std::unexpected(fmt::format("dataset '{}' has {} values but there are {} labels",
                                         d.at("label").get<std::string>(), d.at("data").size(), labels));
    }
  }
  return fmt::format("radar chart: {} dimension(s), {} dataset(s)", labels, datasets.size());
}

// render_donut -------------------------------------------------------------------------

const Shape labeled_value{.kind = Shape::Kind::record,
                          .name = "LabeledValue",
                          .description = {},
                          .in_place = true,
                          .fields = {req("label", str(), "Label for this data point"),
                                     req("value", f64(), "Numeric value")}};
// The choice between a number and a labelled value is made for each element, not for the list, so
// one chart can mix them, as in [60, {"label": "B", "value": 40}].
const Shape donut_item{.kind = Shape::Kind::untagged,
                       .name = "DonutDataItem",
                       .description = "Data item for donut/pie charts - can be a number or labeled value",
                       .alternatives = {{&f64_shape(), "Simple numeric value"},
                                        {&labeled_value, "Labeled value with explicit label"}}};
const Shape donut_items = list_of(donut_item);
const Shape donut_type{.kind = Shape::Kind::enumeration,
                       .name = "DonutChartType",
                       .description = "Chart type for donut/pie charts",
                       .values = {{"doughnut", "Doughnut chart (with hole in center)"}, {"pie", "Pie chart (no hole)"}}};
const Shape donut_chart{.kind = Shape::Kind::record,
                        .name = "SingleDonutChart",
                        .description = "Single donut/pie chart data",
                        .fields = {req("values", donut_items, descriptions::donut_values),
                                   opt("title", str(), "Optional chart title"),
                                   opt("type", donut_type, "Optional chart type (doughnut or pie)"),
                                   opt("labels", strings, "Optional labels array (used when values are just numbers)")}};
// `data` for this tool is an array even for one chart. That makes it the one tool whose structured
// content is not an object, hence the wrap_in_data flag in its table row.
const Shape donut_charts = list_of(donut_chart);
const Shape donut_params =
    params_of("RenderDonutParams", "Parameters for render_donut tool",
              data_field(donut_charts, "The chart data as an array of chart objects. Use a single-element array for one chart."));

// Goes through all the charts before any summary is made, so one bad chart refuses the whole call.
// The argument is the bare array, before it is wrapped under "data".
std::expected<std::string, std::string> check_donut(const Json& charts) {
  if (charts.empty()) return std::unexpected("charts array must not be empty");
  for (const Json& c : charts) {
    std::size_t values = c.at("values").size();
    if (values == 0) return std::unexpected("values array must not be empty");
    // Labels may be left out, but once present they must match one for one. Because `values` has
    // at least one element by now, an empty labels list is always a mismatch. Values [60, 40] with
    // labels ["A"] give: labels array length (1) must match values array length (2).
    if (auto labels = c.find("labels"); labels != c.end() && labels->size() != values) {
      return std::unexpected(
          fmt::format("labels array length ({}) must match values array length ({})", labels->size(), values));
    }
  }
  // A single chart is named by its title, or as "Untitled"; several are only counted, so three
  // charts give "donut/pie chart: 3 chart(s)" and their titles do not appear.
  if (charts.size() == 1) return fmt::format("donut/pie chart: \"{}\"", text_or(charts.front(), "title", "Untitled"));
  return fmt::format("donut/pie chart: {} chart(s)", charts.size());
}

// render_treemap -----------------------------------------------------------------------

extern const Shape treemap_node;
// A node contains a list of nodes, so the two shapes have to point at each other. The declaration
// above gives treemap_node an address before it is constructed, and list_of takes only that
// address and reads nothing through it.
const Shape treemap_children = list_of(treemap_node);
// This closes the loop back to treemap_children. Code that walks shapes by following their
// pointers will meet this same address again, so it needs a way to stop, such as remembering the
// shapes it has seen.
const Shape treemap_node{.kind = Shape::Kind::record,
                         .name = "TreemapNode",
                         .description = "Treemap node structure",
                         .fields = {req("name", str(), "Name of the node"), opt("value", f64(), "Value for leaf nodes"),
                                    opt("category", str(), "Category for coloring"),
                                    opt("children", treemap_children, "Children nodes")}};
const Shape treemap_params = params_of("RenderTreemapParams", "Parameters for render_treemap tool",
                                       data_field(treemap_node, "The hierarchical data for the treemap"));

// Depth first, each node before its children; an explicit stack keeps a deep tree off
// the call stack.
std::expected<void, std::string> check_treemap_nodes(const Json& root) {
  // Holds pointers into `root`, which must stay unchanged during the walk.
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json& node = *stack.back();
    stack.pop_back();
    auto children = node.find("children");
    // An empty children array counts the same as none, so such a node needs a value of its own.
    bool has_children = children != node.end() && !children->empty();
    // Only the presence of `value` matters, so 0 is enough for a leaf. A node with both a value
    // and children also passes.
    if (!node.contains("value") && !has_children) {
      return std::unexpected(fmt::format("node '{}' must have either a value or non-empty children",
                                         node.at("name").get<std::string>()));
    }
    if (has_children) {
      // The stack hands back the last item first, so children are pushed in reverse. For children
      // A and B, B goes on before A; A is then popped and its whole subtree handled before B. The
      // error therefore names the first offending node in reading order.
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    }
  }
  return {};
}

// The data is itself the root node, with no record around it. The summary counts direct children
// only: a root with 2 children that hold 5 each says 2, and a lone root with just a value says 0.
std::expected<std::string, std::string> check_treemap(const Json& root) {
  TOVAN_TRY_VOID(check_treemap_nodes(root));
  return fmt::format("treemap: \"{}\" with {} top-level children", root.at("name").get<std::string>(),
                     count(root, "children"));
}

// render_chord -------------------------------------------------------------------------

const Shape chord_matrix = list_of(chart_numbers);
// The index of a label is also its row and its column in the matrix, so reordering the labels
// means reordering the matrix both ways.
const Shape chord_data{.kind = Shape::Kind::record,
                       .name = "ChordData",
                       .description = "Chord diagram data structure",
                       .fields = {req("labels", strings, "Labels for each entity"),
                                  req("matrix", chord_matrix, "2D matrix of flows (matrix[i][j] = flow from i to j)")}};
const Shape chord_params = params_of("RenderChordParams", "Parameters for render_chord tool",
                                     data_field(chord_data, "The data for the chord diagram"));

// The matrix must be square with one row and one column per label. The row count is tested before
// any row length, so a matrix with too few rows is reported as such whatever its rows contain.
std::expected<std::string, std::string> check_chord(const Json& data) {
  std::size_t n = count(data, "labels");
  const Json& matrix = data.at("matrix");
  if (n == 0) return std::unexpected("labels array must not be empty");
  if (matrix.size() != n) return std::unexpected(fmt::format("matrix has {} rows but there are {} labels", matrix.size(), n));
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    // Row numbers in the message start at 0. With 3 labels and rows of 3, 3 and 2 numbers, the
    // text is: matrix row 2 has 2 columns but expected 3.
    if (matrix[i].size() != n) {
      return std::unexpected(fmt::format("matrix row {} has {} columns but expected {}", i, matrix[i].size(), n));
    }
  }
  return fmt::format("chord diagram: {} entities", n);
}

// render_map ---------------------------------------------------------------------------

const Shape map_center{.kind = Shape::Kind::record,
                       .name = "MapCenter",
                       .description = "Map center point",
                       .fields = {req("lat", f64(), "Latitude"), req("lng", f64(), "Longitude")}};
const Shape map_marker{.kind = Shape::Kind::record,
                       .name = "MapMarker",
                       .description = "Map marker structure",
                       .fields = {req("lat", f64(), "Latitude (required)"), req("lng", f64(), "Longitude (required)"),
                                  opt("name", str(), "Location name"),
                                  opt("value", f64(), "Numeric value for sizing/coloring"),
                                  opt("description", str(), "Description text"), opt("popup", str(), "Custom popup HTML"),
                                  opt("color", str(), "Custom marker color"), opt("label", str(), "Custom marker label"),
                                  opt("useDefaultIcon", boolean(), "Use default Leaflet icon")}};
const Shape map_markers = list_of(map_marker);
const Shape map_data{.kind = Shape::Kind::record,
                     .name = "MapData",
                     .description = "Map data structure",
                     .fields = {req("markers", map_markers, "Array of markers"),
                                opt("title", str(), "Optional title for the map"),
                                opt("subtitle", str(), "Optional subtitle"),
                                opt("center", map_center, "Optional center point"),
                                opt("zoom", f64(), "Optional initial zoom level"),
                                opt("clustering", boolean(), "Optional boolean to enable/disable clustering"),
                                opt("clusterRadius", f64(), "Optional cluster radius"),
                                opt("autoFit", boolean(), "Optional boolean to auto-fit map to markers")}};
const Shape map_params = params_of("RenderMapParams", "Parameters for render_map tool",
                                   data_field(map_data, "The data for the map visualization"));

// Requires at least one marker and tests them in order, latitude before longitude. The index in a
// message starts at 0, so a latitude of 95.5 on the second marker reads: marker 1 has invalid
// latitude 95.5 (must be -90 to 90).
std::expected<std::string, std::string> check_map(const Json& data) {
  const Json& markers = data.at("markers");
  if (markers.empty()) return std::unexpected("markers array must not be empty");
  for (std::size_t i = 0; i < markers.size(); ++i) {
    double lat = markers[i].at("lat").get<double>();
    double lng = markers[i].at("lng").get<double>();
    // The limits belong to the valid range: exactly 90 or -90 passes.
    if (std::fabs(lat) > 90) {
      return std::unexpected(fmt::format("marker {} has invalid latitude {} (must be -90 to 90)", i, plain_decimal(lat)));
    }
    // Exactly 180 or -180 passes too. A longitude beyond that, such as 190, is refused and not
    // wrapped round to -170.
    if (std::fabs(lng) > 180) {
      return std::unexpected(
          fmt::format("marker {} has invalid longitude {} (must be -180 to 180)", i, plain_decimal(lng)));
    }
  }
  return fmt::format("map: \"{}\" with {} marker(s)", text_or(data, "title", "Interactive Map"), markers.size());
}

// render_mermaid -----------------------------------------------------------------------

const Shape mermaid_params = params_of("RenderMermaidParams", "Parameters for render_mermaid tool",
                                       req("mermaid_code", str(), "The Mermaid diagram code to render"));

// Takes the whole parameter record, not one member of it, because this tool's row leaves
// structured_member empty. The summary is the first line of the code, which in Mermaid usually
// names the kind of diagram.
std::expected<std::string, std::string> check_mermaid(const Json& record) {
  std::string_view code = record.at("mermaid_code").get_ref<const std::string&>();
  if (code.empty()) return std::string("mermaid diagram: diagram");
  // When there is no newline, find returns npos and substr takes the whole text.
  std::string_view line = code.substr(0, code.find('\n'));
  // The line is shorter than the code only if a newline was found, so this drops a carriage return
  // that belongs to a CRLF ending. "graph TD\r\nA-->B" gives "graph TD".
  if (!line.empty() && line.back() == '\r' && line.size() < code.size()) line.remove_suffix(1);
  return "mermaid diagram: " + std::string(base::trim_whitespace(line));
}

// Rows are filled by position, so their values must follow the member order of ToolSpec. A ninth
// row needs a larger array size, and a size larger than the number of rows would add blank entries
// with null params and check pointers. Only the donut row sets wrap_in_data, and only the mermaid
// row has an empty structured_member.
const std::array<ToolSpec, 8> specs{{
    {"render_sankey", descriptions::render_sankey, &sankey_params, "ui://autovisualiser/sankey", "data", false,
     check_sankey},
    {"render_radar", descriptions::render_radar, &radar_params, "ui://autovisualiser/radar", "data", false, check_radar},
    {"render_donut", descriptions::render_donut, &donut_params, "ui://autovisualiser/donut", "data", true, check_donut},
    {"render_treemap", descriptions::render_treemap, &treemap_params, "ui://autovisualiser/treemap", "data", false,
     check_treemap},
    {"render_chord", descriptions::render_chord, &chord_params, "ui://autovisualiser/chord", "data", false, check_chord},
    {"render_map", descriptions::render_map, &map_params, "ui://autovisualiser/map", "data", false, check_map},
    {"render_mermaid", descriptions::render_mermaid, &mermaid_params, "ui://autovisualiser/mermaid", "", false,
     check_mermaid},
    {"show_chart", descriptions::show_chart, &show_chart_params, "ui://autovisualiser/chart", "data", false,
     check_chart},
}};

}  // namespace

// The span views a static array and stays valid for the rest of the program. The array is filled
// during static initialisation, so initialisers of globals in other translation units should not
// call this.
std::span<const ToolSpec> tool_specs() { return specs; }

}  // namespace tovan::autovisualiser
