#pragma once
// Adding one extension to the configuration: a built-in one, a command run as a child
// process or a remote MCP server. Values of a command's environment variables are kept
// as secrets; the entry holds only their names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

Result<void> add_extension_dialog(const config::Config& config, DialogPrompts& prompts);

// The checks of its inputs: none when accepted, else the message shown.
[[nodiscard]] std::optional<std::string> validate_extension_timeout(std::string_view text);
[[nodiscard]] std::optional<std::string> validate_extension_uri(std::string_view text);

}  // namespace tovan::configure
