#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::summon {

inline constexpr std::string_view kLogTarget = "tovan::agents::platform_extensions::summon";
inline constexpr std::string_view kSubagentLogTarget = "tovan::agents::subagent_handler";

}  // namespace tovan::summon
