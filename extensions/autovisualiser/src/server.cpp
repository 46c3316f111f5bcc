/*
 * Answers the MCP requests for the tool list, tool calls, the resource list and resource reads.
 * Creation turns the tool table into ready list entries with published schemas, and the server is
 * only read after that, as its answering methods are const. A call is matched to its entry by
 * name, its arguments are read through the tool's shape, checked, and returned as structured
 * content with the address of the page that draws it. The client gets that page by a separate
 * resource read, so a tool result carries data and no HTML.
 */
#include "tovan/autovisualiser/server.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "tool_descriptions.hpp"
#include "tools.hpp"
#include "tovan/base/try.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::autovisualiser {

namespace {

// Starts the text of a result whose arguments did not fit the tool's record; the reader's own
// error follows it.
constexpr std::string_view deserialize_prefix = "failed to deserialize parameters: ";

mcp::ErrorObject invalid_params(std::string message) {
  return mcp::ErrorObject{.code = mcp::error_code::invalid_params, .message = std::move(message), .data = std::nullopt};
}

// Published input schemas, generated once per thread and shared afterwards.
std::expected<std::shared_ptr<const Json>, std::string> published_schema(const Shape& params) {
  // Keyed by the address of the shape, so a shape must stay alive and in place as long as the
  // thread runs. Being per thread it needs no lock, and refusals are remembered as well as
  // schemas.
  thread_local std::map<const Shape*, std::expected<std::shared_ptr<const Json>, std::string>> cache;
  if (auto it = cache.find(&params); it != cache.end()) return it->second;
  Json schema = generate_schema(params);
  std::expected<std::shared_ptr<const Json>, std::string> result;
  // The root type is tested before publishing, so a parameter shape that is a list or an untagged
  // choice is refused here and does not reach the tool list.
  auto type = schema.find("type");
  if (type == schema.end()) {
    result = std::unexpected(std::string(
        "Schema is missing 'type' field. MCP specification requires inputSchema to have root type 'object'."));
  } else if (!type->is_string()) {
    result = std::unexpected("Schema 'type' field has unexpected format: " + json::write(*type) +
                             ". Expected \"object\".");
  } else if (type->get<std::string>() != "object") {
    result = std::unexpected("MCP specification requires tool inputSchema to have root type 'object', but found '" +
                             type->get<std::string>() + "'.");
  } else {
    // Both belong to the parameter record. The tool entry carries its own name and description
    // beside the schema.
    json::swap_remove(schema, "title");
    json::swap_remove(schema, "description");
    result = std::make_shared<const Json>(std::move(schema));
  }
  if (!result) {
    result = std::unexpected("Invalid input schema for `tovan::autovisualiser::" + std::string(params.name) +
                             "`: " + result.error());
  }
  cache.emplace(&params, result);
  return result;
}

struct ResourceRow {
  std::string_view uri, name, description;
};
// Each URI must be spelled exactly as in the comparisons of page_html; otherwise the resource
// would be listed but refused when read.
constexpr std::array<ResourceRow, 8> resource_rows{{
    {"ui://autovisualiser/chart", "Chart", "Interactive line, bar, and scatter chart visualization"},
    {"ui://autovisualiser/sankey", "Sankey Diagram", "Flow diagram showing relationships between nodes"},
    {"ui://autovisualiser/radar", "Radar Chart", "Multi-dimensional data comparison spider chart"},
    {"ui://autovisualiser/donut", "Donut/Pie Chart", "Categorical data visualization as donut or pie chart"},
    {"ui://autovisualiser/treemap", "Treemap", "Hierarchical data visualization with proportional areas"},
    {"ui://autovisualiser/chord", "Chord Diagram", "Relationship and flow visualization between entities"},
    {"ui://autovisualiser/map", "Interactive Map", "Geographic data visualization with location markers"},
    {"ui://autovisualiser/mermaid", "Mermaid Diagram", "Diagram visualization from Mermaid syntax"},
}};

}  // namespace

// Goes into both the tool's list entry and the result of a successful call, so the two name the
// same page.
Json ui_resource_meta(std::string_view uri) {
  Json inner = Json::object();
  inner["resourceUri"] = std::string(uri);
  Json meta = Json::object();
  meta["ui"] = std::move(inner);
  return meta;
}

// The first schema that is refused ends the creation with its message, so there is no server with
// only some of its tools.
std::expected<AutoVisualiserServer, std::string> AutoVisualiserServer::create(ServerOptions options) {
  AutoVisualiserServer server;
  server.cache_folder_ = std::move(options.cache_folder);
  if (server.cache_folder_) {
    std::error_code ignored;  // the folder is never used; a read-only place is no failure
    std::filesystem::create_directories(*server.cache_folder_, ignored);
  }
  server.instructions_ = std::string(descriptions::instructions);
  server.tiles_ = std::move(options.tiles);
  auto specs = tool_specs();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ToolSpec& spec = specs[i];
    TOVAN_TRY(auto schema, published_schema(*spec.params));
    Json tool = Json::object();
    tool["name"] = std::string(spec.name);
    tool["description"] = std::string(spec.description);
    tool["inputSchema"] = *schema;
    tool["_meta"] = ui_resource_meta(spec.resource);
    // The index is stored because the sort below moves the routes away from table order, and
    // call_tool needs it to get back to the spec.
    server.routes_.push_back(Route{std::move(tool), i});
  }
  std::ranges::sort(server.routes_, {}, [](const Route& r) { return r.tool.at("name").get_ref<const std::string&>(); });
  return server;
}

mcp::InitializeResult AutoVisualiserServer::info() const {
  mcp::InitializeResult info;
  info.protocol_version = std::string(mcp::protocol_version::latest);
  info.capabilities = Json::object();
  // An empty object announces the capability without any of its optional features.
  info.capabilities["resources"] = Json::object();
  info.capabilities["tools"] = Json::object();
  info.server_info = mcp::Implementation{.name = "tovan-autovisualiser", .version = "1.51.0", .title = std::nullopt};
  info.instructions = instructions_;
  return info;
}

Json AutoVisualiserServer::list_tools() const {
  Json tools = Json::array();
  for (const Route& r : routes_) tools.push_back(r.tool);
  Json out = Json::object();
  out["tools"] = std::move(tools);
  return out;
}

// Failures take two ways out. Arguments that cannot be read give an ordinary result with isError
// set, while an unknown tool or a failed check gives a protocol error with the invalid_params
// code.
std::expected<Json, mcp::ErrorObject> AutoVisualiserServer::call_tool(const Json& params) const {
  std::string name;
  if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
  auto route = std::ranges::find_if(routes_, [&](const Route& r) { return r.tool.at("name") == name; });
  if (route == routes_.end()) return std::unexpected(invalid_params("tool not found"));
  const ToolSpec& spec = tool_specs()[route->spec];

  // Absent or null arguments are read as {}, so a record with required members reports them as
  // missing and one without any is accepted. It is static because the pointer below refers to it.
  static const Json no_arguments = Json::object();
  const Json* arguments = &no_arguments;
  if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) arguments = &*it;

  auto record = read_shape(*spec.params, json::Node(*arguments));
  if (!record) {
    // A reading failure reaches the model as a tool result marked as an error.
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::string(deserialize_prefix) + record.error().text();
    Json result = Json::object();
    result["content"] = Json::array({std::move(item)});
    result["isError"] = true;
    return result;
  }
  // Some tools take their data inside one member of the record and only that member goes on. The
  // member has to be a required field, since an absent optional is left out of the record and at()
  // would not find it.
  Json structured = spec.structured_member.empty() ? std::move(*record)
                                                    : std::move(record->at(std::string(spec.structured_member)));
  // The check sees the data before any wrapping, and its success value is the text the model
  // reads.
  auto summary = spec.check(structured);
  if (!summary) return std::unexpected(invalid_params(std::move(summary.error())));
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(*summary);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  // Puts data that is not an object itself under a member: a list [1, 2] becomes {"data": [1, 2]},
  // which meets MCP's rule that structuredContent is an object.
  if (spec.wrap_in_data) {
    Json wrapped = Json::object();
    wrapped["data"] = std::move(structured);
    structured = std::move(wrapped);
  }
  result["structuredContent"] = std::move(structured);
  result["isError"] = false;
  result["_meta"] = ui_resource_meta(spec.resource);
  return result;
}

Json AutoVisualiserServer::list_resources() const {
  Json resources = Json::array();
  // Resources keep the order of the table, unlike tools, which are sorted by name. One string
  // serves as both name and title.
  for (const ResourceRow& row : resource_rows) {
    Json r = Json::object();
    r["uri"] = std::string(row.uri);
    r["name"] = std::string(row.name);
    r["title"] = std::string(row.name);
    r["description"] = std::string(row.description);
    r["mimeType"] = std::string(page_mime_type);
    resources.push_back(std::move(r));
  }
  Json out = Json::object();
  out["resources"] = std::move(resources);
  return out;
}

std::expected<Json, mcp::ErrorObject> AutoVisualiserServer::read_resource(const Json& params) const {
  std::string uri;
  // A missing or non-string uri stays empty and is refused by page_html as unknown.
  if (auto it = params.find("uri"); it != params.end() && it->is_string()) uri = it->get<std::string>();
  TOVAN_TRY(auto page, page_html(uri, tiles_));
  Json content = Json::object();
  content["uri"] = uri;
  content["mimeType"] = std::string(page_mime_type);
  content["text"] = std::move(page);
  Json ui = Json::object();
  ui["prefersBorder"] = true;
  content["_meta"] = Json::object();
  content["_meta"]["ui"] = std::move(ui);
  Json out = Json::object();
  out["contents"] = Json::array({std::move(content)});
  return out;
}

// A variable that is set but empty counts as unset. The two are independent, so changing only the
// host keeps the default attribution. The host value is a whole origin with its scheme and no
// slash at the end, because the page builder appends "/light_all/" and "/dark_all/" straight to
// it.
MapTiles tiles_from_environment(const os::Environment& env) {
  MapTiles tiles;
  if (auto origin = env.get("TOVAN_AUTOVISUALISER_TILE_HOST"); origin && !origin->empty()) tiles.origin = *origin;
  if (auto text = env.get("TOVAN_AUTOVISUALISER_TILE_ATTRIBUTION"); text && !text->empty()) tiles.attribution = *text;
  return tiles;
}

}  // namespace tovan::autovisualiser
