#pragma once
// Setting the stored permission level of one tool: the chosen extension is started for
// real on a throw-away agent so that its tools can be listed.

#include <tovan/base/error.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;

[[nodiscard]] async::Task<Result<void>> tool_permission_dialog(const config::Config& config,
                                                                          DialogPrompts& prompts);

}  // namespace tovan::configure
