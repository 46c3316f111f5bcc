#include "tovan/mcp_builtin/builtin_server.hpp"

namespace tovan::mcp_builtin {

Value text_result(std::string text) {
  Value item = Value::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Value result = Value::object();
  result["content"] = Value::array({std::move(item)});
  result["isError"] = false;
  return result;
}

void ToolTable::add(Value tool, ToolHandler handler) {
  std::string name = tool.at("name").get<std::string>();
  routes_.insert_or_assign(std::move(name), ToolRoute{std::move(tool), std::move(handler)});
}

Value ToolTable::list() const {
  // The map keeps names in byte order already.
  Value tools = Value::array();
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

Value BuiltinServer::implementation() const {
  Value info = Value::object();
  info["name"] = name;
  info["version"] = server_version;
  return info;
}

}  // namespace tovan::mcp_builtin
