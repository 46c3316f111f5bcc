#pragma once
// The configuration an extension name stands for: a configured entry (by its name, then
// by its key, enabled or not), else a built-in MCP server, else a platform extension that
// is not hidden. Enabling an extension from the chat starts what this finds.

#include <optional>
#include <string_view>

#include <tovan/extension/extension_config.hpp>

namespace tovan::extension_manager {

[[nodiscard]] std::optional<extension::ExtensionConfig> resolve_extension_config(std::string_view name);

}  // namespace tovan::extension_manager
