/*
 * Builds the JSON for text results and server identity, and keeps tool routes in a map beside a
 * set of disabled names. Listing and lookup both consult that set, so a name can be disabled
 * before or after its route is added.
 */
#include "tovan/mcp_builtin/builtin_server.hpp"

namespace tovan::mcp_builtin {

Json text_result(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = false;
  return result;
}

void ToolTable::add(Json tool, ToolHandler handler) {
  // The name is copied out before `tool` is moved into the route; at() throws when there is none.
  std::string name = tool.at("name").get<std::string>();
  routes_.insert_or_assign(std::move(name), ToolRoute{std::move(tool), std::move(handler)});
}

Json ToolTable::list() const {
  // The map keeps names in byte order already.
  Json tools = Json::array();
  for (const auto& [name, route] : routes_) {
    if (!disabled_.contains(name)) tools.push_back(route.tool);
  }
  return tools;
}

const ToolRoute* ToolTable::find(std::string_view name) const {
  if (disabled_.contains(name)) return nullptr;
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : &it->second;
}

Json BuiltinServer::implementation() const {
  Json info = Json::object();
  info["name"] = name;
  info["version"] = server_version;
  return info;
}

}  // namespace tovan::mcp_builtin
