#pragma once
// The `configure` command over the process-wide configuration and the terminal.

#include <tovan/base/error.hpp>

#include "tovan/async/task.hpp"

namespace tovan::configure {

[[nodiscard]] async::Task<Result<void>> run_configure_command();

}  // namespace tovan::configure
