#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::session {

inline constexpr std::string_view kLogTarget = "tovan::session::session_manager";
inline constexpr std::string_view kNamingLogTarget = "tovan::providers::cli_common";

}  // namespace tovan::session
