#include "tovan/model_facing/model_facing.hpp"

#include <string>

#include "tovan/config/config.hpp"

namespace tovan::model_facing {

bool is_visible_to_model(const mcp::Tool& tool) { return tool.visible_to("model"); }


ToolDisclosure tool_disclosure() {
  auto text = config::Config::global().get_param<std::string>("CODE_MODE_TOOL_DISCLOSURE");
  if (!text) return ToolDisclosure::catalog;
  if (*text == "filesystem" || *text == "fs") return ToolDisclosure::filesystem;
  if (*text == "sidecar") return ToolDisclosure::sidecar;
  return ToolDisclosure::catalog;
}

}  // namespace tovan::model_facing
