#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::permission {

inline constexpr std::string_view kInspectorLogTarget = "tovan::permission::permission_inspector";
inline constexpr std::string_view kManagerLogTarget = "tovan::config::permission";

}  // namespace tovan::permission
