/*
 * Holds the prose a model reads to choose a tool and shape its arguments: one text per tool, one
 * for a values field and the server's general instructions. The texts are plain constants with no
 * logic, and they go out byte for byte, including line breaks and indentation inside the raw
 * literals. Nothing here is tied to the shapes by the compiler, so a renamed member or changed
 * default has to be carried over by hand. The include must come before the definitions, because a
 * const at namespace scope is private to its file unless declared extern first.
 */
#include "tool_descriptions.hpp"

namespace tovan::autovisualiser::descriptions {

// Rows are sources and columns are targets, both in the order of labels, so four labels go with a
// 4 by 4 matrix. In the example matrix[0][2] is 25, the flow from North America to Asia, and
// matrix[2][0] is 22, the flow back.
const std::string_view render_chord = R"~(Show a chord diagram visualization for showing relationships and flows between entities.

The data must contain:
- labels: Array of strings representing the entities
- matrix: 2D array of numbers representing flows (matrix[i][j] = flow from i to j)

Example:
{
  "labels": ["North America", "Europe", "Asia", "Africa"],
  "matrix": [
    [0, 15, 25, 8],
    [18, 0, 20, 12],
    [22, 18, 0, 15],
    [5, 10, 18, 0]
  ]
})~";

// Shows both ways of naming a slice. With plain numbers the pairing is by position, so 45000
// belongs to "Product A"; with objects each value carries its own label. In the budget example
// 25000 of 60000 makes Marketing about 42 percent.
const std::string_view render_donut = R"~(show pie or donut charts for categorical data visualization.
Supports one or more charts in a grid layout.
The `data` field must always be an array; pass a single-element array for one chart.

Each chart object must contain:
- values: Array of numbers OR objects with 'label' and 'value'
- type: Optional 'doughnut' (default) or 'pie'
- title: Optional chart title
- labels: Optional array of labels (required when values are plain numbers)

Example single chart (labeled values):
[
  {
    "values": [
      {"label": "Marketing", "value": 25000},
      {"label": "Development", "value": 35000}
    ],
    "title": "Budget"
  }
]

Example single chart (parallel arrays):
[
  {
    "values": [45000, 38000],
    "labels": ["Product A", "Product B"],
    "type": "pie"
  }
]

Example multiple charts (array of chart objects):
[
  {"values": [60, 40], "labels": ["Yes", "No"], "title": "Q1"},
  {"values": [75, 25], "labels": ["Yes", "No"], "title": "Q2"}
])~";

// The defaults are only stated here. Reading a call leaves absent optional members out of the
// record and does not fill them in, so a change to a default must be made in this text too.
// Coordinates are signed degrees, with west negative, as in -122.4194.
const std::string_view render_map = R"~(show an interactive map visualization with location markers using Leaflet.

The data must contain:
- markers: Array of objects with 'lat', 'lng', and optional properties
- title: Optional title for the map (default: "Interactive Map")
- subtitle: Optional subtitle (default: "Geographic data visualization")
- center: Optional center point {lat, lng} (default: USA center)
- zoom: Optional initial zoom level (default: 4)
- clustering: Optional boolean to enable/disable clustering (default: true)
- autoFit: Optional boolean to auto-fit map to markers (default: true)

Marker properties:
- lat: Latitude (required)
- lng: Longitude (required)
- name: Location name
- value: Numeric value for sizing/coloring
- description: Description text
- popup: Custom popup HTML
- color: Custom marker color
- label: Custom marker label
- useDefaultIcon: Use default Leaflet icon

Example:
{
  "title": "Store Locations",
  "markers": [
    {"lat": 37.7749, "lng": -122.4194, "name": "SF Store", "value": 150000},
    {"lat": 40.7128, "lng": -74.0060, "name": "NYC Store", "value": 200000}
  ]
})~";

// The literal ends with a line break that is part of the text. The example draws four nodes, with
// A splitting to B and C and both joining again in D.
const std::string_view render_mermaid = R"~(show a Mermaid diagram from Mermaid syntax

Provide the Mermaid code as a string. Supports flowcharts, sequence diagrams, Gantt charts, etc.

Example:
graph TD;
    A-->B;
    A-->C;
    B-->D;
    C-->D;
)~";

// Each data list follows the order of labels, one number per axis: five labels, five numbers. The
// first axis compares Player 1 at 85 with Player 2 at 75 for Speed.
const std::string_view render_radar = R"~(show a radar chart (spider chart) for multi-dimensional data comparison

The data must contain:
- labels: Array of strings representing the dimensions/axes
- datasets: Array of dataset objects with 'label' and 'data' properties

Example:
{
  "labels": ["Speed", "Strength", "Endurance", "Agility", "Intelligence"],
  "datasets": [
    {
      "label": "Player 1",
      "data": [85, 70, 90, 75, 80]
    },
    {
      "label": "Player 2",
      "data": [75, 85, 80, 90, 70]
    }
  ]
})~";

// Links refer to nodes by name, so "Source A" in a link must be spelled as in the nodes list. The
// arrows are not ASCII, so the file has to stay in UTF-8 for them to arrive intact.
const std::string_view render_sankey = R"~(show a Sankey diagram from flow data
The data must contain:
- nodes: Array of objects with 'name' and optional 'category' properties
- links: Array of objects with 'source', 'target', and 'value' properties

IMPORTANT: Links must NOT form cycles (e.g. A→B and B→A). Sankey diagrams are
directional acyclic flows. If the data has circular relationships, restructure
them so flow moves in one direction (e.g. add a separate node like "Re-signed"
instead of linking back to an earlier node).

Example:
{
  "nodes": [
    {"name": "Source A", "category": "source"},
    {"name": "Target B", "category": "target"}
  ],
  "links": [
    {"source": "Source A", "target": "Target B", "value": 100}
  ]
})~";

// A child has the same form as its parent, to any depth. Adding up the leaves of the example gives
// 300 for Group A and 450 for Root, so Item 3 with 150 stands for a third.
const std::string_view render_treemap = R"~(show a treemap visualization for hierarchical data with proportional area representation as boxes

The data should be a hierarchical structure with:
- name: Name of the node (required)
- value: Numeric value for leaf nodes (optional for parent nodes)
- children: Array of child nodes (optional)
- category: Category for coloring (optional)

Example:
{
  "name": "Root",
  "children": [
    {
      "name": "Group A",
      "children": [
        {"name": "Item 1", "value": 100, "category": "Type1"},
        {"name": "Item 2", "value": 200, "category": "Type2"}
      ]
    },
    {"name": "Item 3", "value": 150, "category": "Type1"}
  ]
})~";

// Labels and data pair up by position, which puts 65 at Jan, 59 at Feb and 80 at Mar.
const std::string_view show_chart = R"~(show interactive line, scatter, or bar charts

Required: type ('line', 'scatter', or 'bar'), datasets array
Optional: labels, title, subtitle, xAxisLabel, yAxisLabel, options

Example:
{
  "type": "line",
  "title": "Monthly Sales",
  "labels": ["Jan", "Feb", "Mar"],
  "datasets": [
    {"label": "Product A", "data": [65, 59, 80]}
  ]
})~";

// Sent once with the server information, not with a single tool. It repeats the tool names, so
// adding or renaming a tool means changing this list as well.
const std::string_view instructions = R"~(This extension provides tools for automatic data visualization
Use these tools when you are presenting data to the user which could be complemented by a visual expression
Choose the most appropriate chart type based on the data you have and can provide
It is important you match the data format as appropriate with the chart type you have chosen
The user may specify a type of chart or you can pick one of the most appropriate that you can shape the data to

## Available Tools:
- **render_sankey**: Creates interactive Sankey diagrams from flow data
- **render_radar**: Creates interactive radar charts for multi-dimensional data comparison
- **render_donut**: Creates interactive donut/pie charts for categorical data (supports multiple charts)
- **render_treemap**: Creates interactive treemap visualizations for hierarchical data
- **render_chord**: Creates interactive chord diagrams for relationship/flow visualization
- **render_map**: Creates interactive map visualizations with location markers
- **render_mermaid**: Creates interactive Mermaid diagrams from Mermaid syntax
- **show_chart**: Creates interactive line, scatter, or bar charts for data visualization
)~";

// Describes one member and not a whole tool. The raw literal lets the JSON sample keep its quotes
// without backslashes.
const std::string_view donut_values = R"~(Array of values — numbers (e.g. [10, 20]) or objects (e.g. [{"label": "A", "value": 10}]))~";

}  // namespace tovan::autovisualiser::descriptions
