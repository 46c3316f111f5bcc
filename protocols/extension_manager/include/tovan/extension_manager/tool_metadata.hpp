#pragma once
// What a listed tool says about itself in its "_meta", and what an extension's
// configuration allows. Pure functions shared by listing, routing and the front ends.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/extension/extension_config.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::extension_manager {

using extension::ExtensionConfig;
using extension::normalize_extension_name;

// The "_meta" key that names the owning extension's key.
inline constexpr std::string_view kOwnerMetaKey = "tovan_extension";

// The tool's "_meta" object, or null when it has none (or it is no object).
[[nodiscard]] const Json* tool_meta(const mcp::Tool& tool);
// The text under "tovan_extension", not normalised.
[[nodiscard]] std::optional<std::string> extension_name_from_meta(const mcp::Tool& tool);
// True unless "ui" -> "visibility" is present and is not an array holding "app".
[[nodiscard]] bool is_tool_visible_to_apps(const mcp::Tool& tool);
// The text under "ui" -> "resourceUri".
[[nodiscard]] std::optional<std::string> ui_resource_uri(const mcp::Tool& tool);
// An empty `available_tools` admits every tool; otherwise only exact names.
[[nodiscard]] bool is_tool_available(const ExtensionConfig& config, std::string_view tool_name);
// Whether the extension's tools keep their own names: builtin and platform extensions
// whose normalised name is a registry entry flagged so.
[[nodiscard]] bool is_unprefixed_extension(const ExtensionConfig& config);

}  // namespace tovan::extension_manager
