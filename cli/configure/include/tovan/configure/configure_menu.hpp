#pragma once
// The configure command's menu when a configuration exists: one of six actions, one of
// them the settings menu with its seven settings. One choice runs one dialog.

#include <boost/asio/awaitable.hpp>

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

[[nodiscard]] boost::asio::awaitable<Result<void>> configure_menu(const config::Config& config, DialogPrompts& prompts);
[[nodiscard]] boost::asio::awaitable<Result<void>> settings_menu(const config::Config& config, DialogPrompts& prompts);

}  // namespace tovan::configure
