#pragma once
// The command line's once-per-process logging set-up. Every call, the first included,
// gets the outcome of the first run; callers that arrive while it runs wait for it.
// The first run installs the provider request logger, then the log stack.

#include <optional>
#include <string>

#include "tovan/base/error.hpp"
#include "tovan/log/langfuse_settings.hpp"

namespace tovan::os {
class Environment;
}

namespace tovan::cli::logging {

Result<> setup_logging(const std::optional<std::string>& name);
// The same, reading folders and variables from `env`; `langfuse` builds the export layer
// when both Langfuse keys are set (none given: no export).
Result<> setup_logging(const std::optional<std::string>& name, const os::Environment& env,
                       const log::LangfuseLayerFactory& langfuse = {});

}  // namespace tovan::cli::logging
