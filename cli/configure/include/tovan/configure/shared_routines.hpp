#pragma once
// What several configure dialogs end or begin with: the saved notice naming the
// configuration file, the notice that an environment variable overrides the setting
// being changed, and the warnings about the configuration's extension entries.

#include <string_view>

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

// The closing line "Configuration saved successfully to " and the writable file's path.
Result<void> print_config_saved(DialogPrompts& prompts, const config::Config& config);

// "Notice: KEY environment variable is set and will override the configuration here."
// as an information line when the variable is set to valid text (empty included).
void show_env_override_notice(DialogPrompts& prompts, const config::Config& config, std::string_view key);

// "Warning: " and each extension warning, in yellow, one line each on standard error.
void print_extension_warnings(const config::Config& config);

}  // namespace tovan::configure
