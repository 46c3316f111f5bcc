#pragma once
// The log target of this library. Users filter on it with TOVAN_LOG and read it in the log
// files, so its spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::configure {

inline constexpr std::string_view kLogTarget = "tovan_cli::commands::configure";

}  // namespace tovan::configure
