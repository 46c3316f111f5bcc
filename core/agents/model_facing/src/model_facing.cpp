/*
 * Decides what a model gets to see: whether a tool's metadata admits it, and which form of tool
 * disclosure code mode uses. A tool without usable visibility data is shown, and disclosure falls
 * back to the catalog.
 */
#include "tovan/model_facing/model_facing.hpp"

#include <algorithm>
#include <string>

#include "tovan/config/config.hpp"

namespace tovan::tools {

bool is_visible_to_model(const mcp::Tool& tool) {
  if (!tool.value.is_object()) return true;
  auto meta = tool.value.find("_meta");
  if (meta == tool.value.end() || !meta->is_object()) return true;
  auto ui = meta->find("ui");
  if (ui == meta->end() || !ui->is_object()) return true;
  auto visibility = ui->find("visibility");
  if (visibility == ui->end()) return true;
  // A visibility that is not a list is taken as naming no audience at all.
  if (!visibility->is_array()) return false;
  // ["app", "model"] shows the tool; ["app"] and an empty list hide it.
  return std::any_of(visibility->begin(), visibility->end(),
                     [](const mcp::Value& v) { return v.is_string() && v.get_ref<const std::string&>() == "model"; });
}

}  // namespace tovan::tools

namespace tovan::code_mode {

ToolDisclosure tool_disclosure() {
  auto text = config::Config::global().get_param<std::string>("CODE_MODE_TOOL_DISCLOSURE");
  // A failed read and an unknown word both end in the catalog; the comparison is case-sensitive.
  if (!text) return ToolDisclosure::catalog;
  if (*text == "filesystem" || *text == "fs") return ToolDisclosure::filesystem;
  if (*text == "sidecar") return ToolDisclosure::sidecar;
  return ToolDisclosure::catalog;
}

}  // namespace tovan::code_mode
