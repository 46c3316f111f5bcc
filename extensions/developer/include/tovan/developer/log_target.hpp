#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::developer {

inline constexpr std::string_view kLogTarget = "tovan::agents::platform_extensions::developer";
inline constexpr std::string_view kShellLogTarget = "tovan::agents::platform_extensions::developer::shell";

}  // namespace tovan::developer
