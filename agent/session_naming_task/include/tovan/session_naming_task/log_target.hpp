#pragma once
// The log target of this library. Users filter on it with TOVAN_LOG and read it in the log
// files, so its spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::session_naming_task {

inline constexpr std::string_view kLogTarget = "tovan::agents::agent";

}  // namespace tovan::session_naming_task
