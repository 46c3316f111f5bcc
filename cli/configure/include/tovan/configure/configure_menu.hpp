#pragma once
// The configure command's menu when a configuration exists: one of six actions, one of
// them the settings menu with its seven settings. One choice runs one dialog.

#include <tovan/base/error.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

[[nodiscard]] async::Task<Result<void>> configure_menu(const config::Config& config, DialogPrompts& prompts);
[[nodiscard]] async::Task<Result<void>> settings_menu(const config::Config& config, DialogPrompts& prompts);

}  // namespace tovan::configure
