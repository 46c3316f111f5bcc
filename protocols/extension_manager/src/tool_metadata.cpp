/*
 * Reads facts about a tool from its raw JSON metadata, and about an extension from its
 * configuration. The metadata readers build on one lookup and check the JSON kind at each step, so
 * an absent or wrongly typed value gives an empty result instead of an exception.
 */
#include "tovan/extension_manager/tool_metadata.hpp"

#include <algorithm>

#include "tovan/extension_manager/platform_registry.hpp"

namespace tovan::extension_manager {

// The pointer leads into the tool's own JSON, so it is valid only while the tool lives and that
// JSON is unchanged.
const Json* tool_meta(const mcp::Tool& tool) {
  if (!tool.value.is_object()) return nullptr;
  auto it = tool.value.find("_meta");
  if (it == tool.value.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::optional<std::string> extension_name_from_meta(const mcp::Tool& tool) {
  const Json* meta = tool_meta(tool);
  if (meta == nullptr) return std::nullopt;
  auto it = meta->find(kOwnerMetaKey);
  if (it == meta->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_tool_visible_to_apps(const mcp::Tool& tool) { return tool.visible_to("app"); }

std::optional<std::string> ui_resource_uri(const mcp::Tool& tool) {
  const Json* meta = tool_meta(tool);
  if (meta == nullptr) return std::nullopt;
  auto ui = meta->find("ui");
  if (ui == meta->end() || !ui->is_object()) return std::nullopt;
  auto uri = ui->find("resourceUri");
  if (uri == ui->end() || !uri->is_string()) return std::nullopt;
  return uri->get<std::string>();
}

bool is_tool_available(const ExtensionConfig& config, std::string_view tool_name) {
  const auto& allowed = config.available_tools();
  // An empty list places no restriction: every tool is available.
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), tool_name) != allowed.end();
}

bool is_unprefixed_extension(const ExtensionConfig& config) {
  const auto type = config.type();
  // An extension of another kind keeps its prefix even when its name equals that of a registered
  // platform extension.
  if (type != extension::ExtensionKind::builtin && type != extension::ExtensionKind::platform) return false;
  auto entry = find_platform_extension(normalize_extension_name(config.name()));
  return entry && entry->unprefixed_tools;
}

}  // namespace tovan::extension_manager
