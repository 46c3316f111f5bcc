#pragma once
// The command line's once-per-process logging set-up. Every call, the first included,
// gets the outcome of the first run; callers that arrive while it runs wait for it.

#include <optional>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::os {
class Environment;
}

namespace tovan::cli::logging {

Result<> setup_logging(const std::optional<std::string>& name);
// The same, reading folders and the filter variable from `env`.
Result<> setup_logging(const std::optional<std::string>& name, const os::Environment& env);

}  // namespace tovan::cli::logging
