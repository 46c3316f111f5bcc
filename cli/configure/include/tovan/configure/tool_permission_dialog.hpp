#pragma once
// Setting the stored permission level of one tool: the chosen extension is started for
// real on a throw-away agent so that its tools can be listed.

#include <boost/asio/awaitable.hpp>

#include <tovan/base/error.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

[[nodiscard]] boost::asio::awaitable<Result<void>> tool_permission_dialog(const config::Config& config,
                                                                          DialogPrompts& prompts);

}  // namespace tovan::configure
