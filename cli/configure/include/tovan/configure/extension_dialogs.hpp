#pragma once
// Removing disabled extensions (their entries and their tool permissions) and switching
// the configured extensions on and off in one list.

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

Result<void> remove_extension_dialog(const config::Config& config, DialogPrompts& prompts);
Result<void> toggle_extensions_dialog(const config::Config& config, DialogPrompts& prompts);

}  // namespace tovan::configure
